// Records of the two persisted stores. Field order matters: it is the order in which records are
// built and therefore the order of the members in the stored JSON text.

export type ResponseStatus = "pending" | "streaming" | "done" | "error";

/** One dot of a response's speed strip; its colour is fixed when the dot is earned. */
export interface SpeedDot {
  color: string;
}

/**
 * One model's answer. Times are milliseconds since the stream's request started, as the host
 * clocked them (the page's clock only where no host ran the stream). The optional fields came
 * later: older records lack them and are shown without those figures.
 */
export interface ModelResponse {
  llmId: string;
  /** The answer text only; reasoning is kept apart in `reasoning`. */
  content: string;
  status: ResponseStatus;
  /** Time to the first reasoning or answer text; 0 while none has arrived. */
  ttft: number;
  /** Request start to stream end; set when done. */
  totalTime: number;
  /** Estimated output tokens, reasoning included (UTF-16 units / 4, rounded). */
  totalTokens: number;
  /** Output tokens per second over `totalTime` (the provider's count when it sent one). */
  avgTps: number;
  /** Estimated tokens per second of the latest window of decode time. */
  currentTps: number;
  speedDots: SpeedDot[];
  /** Always 0; kept in the record for compatibility with stored data. */
  tokenBuffer: number;
  /** Present only once the response has failed. */
  error?: string;
  /** Request start to the response head (host-run streams only). */
  headTime?: number;
  /** The model's reasoning text, when it sent any. */
  reasoning?: string;
  /** Time to the first answer text (differs from `ttft` when reasoning came first). */
  answerTtft?: number;
  /** First reasoning piece to first answer piece. */
  thinkingTime?: number;
  /** Output tokens after the first piece over the first piece to the last; live while running. */
  decodeTps?: number;
  /** The provider's own counts, when it sent them. */
  outputTokens?: number;
  promptTokens?: number;
  reasoningTokens?: number;
  /** Pauses between pieces (set when done): median, 90th percentile, longest and its start. */
  gapP50?: number;
  gapP90?: number;
  longestGap?: number;
  longestGapAt?: number;
  /**
   * True when the stream was stopped by the user or cut off by a closed window: the text and
   * figures are those of that moment, not of a finished answer. Absent otherwise (and in records
   * written before it existed).
   */
  stopped?: boolean;
}

/** A verdict on a blind round: one answer won, both (all) were good, or none was. */
export type VoteChoice = { kind: "win"; llmId: string } | { kind: "tie" } | { kind: "bothBad" };

export type RoundVote = VoteChoice & {
  /** When the vote was cast (or last changed). */
  at: number;
  /** Cast while the names were still hidden; only such votes may rate models. */
  isBlind: boolean;
};

export interface Round {
  id: string;
  userMessage: string;
  timestamp: number;
  responses: ModelResponse[];
  /**
   * The model whose answer carries the conversation on ("以此继续"). Absent: the first completed
   * answer that was not stopped.
   */
  chosenLlmId?: string;
  /**
   * Rounds sent in blind mode only: the answers' `llmId`s in the order of their letters ("模型 A"
   * first). Drawn at send time and kept, so a restart shows the same letters.
   */
  blindOrder?: string[];
  /** A blind round whose names have been shown (by a vote or by asking). */
  isRevealed?: boolean;
  vote?: RoundVote;
}

export interface Session {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  rounds: Round[];
  /** Repeated measurements of one message; absent in records from before runs existed. */
  runs?: BenchRun[];
  // Where the host keeps the history, the page holds a window on it: the members below say
  // what of the session is in `rounds`. They are absent where the page keeps the whole history.
  /** Every stored round of the session, loaded or not. */
  roundCount?: number;
  /** Rounds older than the first one in `rounds` exist and are not loaded. */
  hasEarlier?: boolean;
  /** Whether `rounds` (the newest ones) and `runs` have been read. */
  isLoaded?: boolean;
  /** While a page of older rounds is being read. */
  isLoadingEarlier?: boolean;
  /**
   * Rounds newer than the last one in `rounds` exist and are not loaded (the page went to a round
   * far back, or let go of the newest ones). Absent while `rounds` reach the newest round.
   */
  hasLater?: boolean;
  /** With `hasLater`: index in the whole session of the first round in `rounds`. */
  firstIndex?: number;
  /** While a page of newer rounds is being read. */
  isLoadingLater?: boolean;
}

/** Whether a run asks every model at once per repetition or one model after the other. */
export type RunMode = "together" | "oneByOne";

export type RunStatus = "running" | "done" | "stopped";

/** What a run asked for. */
export interface RunOptions {
  /** Measured repetitions per model (2–100). */
  repetitions: number;
  mode: RunMode;
  /** Pause between two repetitions, ms. */
  pauseMs: number;
  /** One extra repetition first, left out of every statistic. */
  warmup: boolean;
  /** Keep every repetition's answer texts; absent or false: the first repetition's only. */
  keepAllTexts?: boolean;
}

/** A model as it was when the run started: exports still name it after it was changed. */
export interface RunModel {
  llmId: string;
  name: string;
  model: string;
  /** Host (and port) of the base URL; never the key, headers or extra body. */
  host: string;
  /** The model's prices when the run started, if it had any. */
  price?: ModelPrice;
}

/**
 * One model's figures of one repetition, as the card would have shown them. Repetition 0 is the
 * warm-up when the run has one.
 */
export interface RunSample {
  repetition: number;
  llmId: string;
  /** When the repetition started, ms since the epoch. */
  startedAt: number;
  status: "done" | "error";
  ttft: number;
  answerTtft?: number;
  decodeTps?: number;
  avgTps: number;
  totalTime: number;
  /** The provider's output count, else the estimate (then `isEstimated`). */
  outputTokens: number;
  isEstimated: boolean;
  error?: string;
  /** The provider's input count, else the estimate of what was sent (then `isInputEstimated`). */
  inputTokens?: number;
  isInputEstimated?: boolean;
}

/** The answer texts of a run's first repetition, kept so a run can be read, not only measured. */
export interface RunText {
  llmId: string;
  /** The repetition it answered; absent in runs that kept the first one only. */
  repetition?: number;
  content: string;
  reasoning?: string;
}

/** A message sent N times per model; kept apart from the rounds, so never part of a history. */
export interface BenchRun {
  id: string;
  message: string;
  startedAt: number;
  options: RunOptions;
  models: RunModel[];
  status: RunStatus;
  samples: RunSample[];
  texts: RunText[];
}

/** "anthropic" selects the Anthropic messages dialect; any other value the OpenAI-compatible one. */
export type ProviderKind = "openai" | "anthropic" | "custom" | (string & {});

export interface NewModelConfig {
  name: string;
  icon: string;
  provider: ProviderKind;
  baseUrl: string;
  apiKey: string;
  model: string;
  color: string;
  enabled: boolean;
  temperature: number;
  maxTokens: number;
  systemPrompt: string;
  extraBody: string;
  useProxy: boolean;
  /**
   * OpenAI-compatible only: ask for the provider's token counts (`stream_options.include_usage`).
   * Absent means on; a few compatible servers reject the unknown member, so it can be turned off.
   */
  includeUsage?: boolean;
  /** What the provider charges; absent: no cost is shown. */
  price?: ModelPrice;
  /**
   * In memory only: the key's stored text, written back exactly as it was read until the user
   * types another key. Set when the page could not open a sealed key (it lacks the data key it
   * was sealed under; `apiKey` is then empty) or holds a plain key it cannot seal (no data key).
   */
  keptApiKey?: string;
}

/** Prices per million tokens, in `currency` (a code or sign the user chose: "USD", "¥"). */
export interface ModelPrice {
  inputPerMillion: number;
  outputPerMillion: number;
  currency: string;
}

export interface ModelConfig extends NewModelConfig {
  id: string;
}

export interface AppSettings {
  tokensPerDot: number;
  dotSize: number;
  globalSystemPrompt: string;
  temperature: number;
  maxTokens: number;
  /** How a round lays out its cards; absent in older records, which read as "grid". */
  cardLayout?: CardLayout;
  /** New rounds hide which model wrote which answer. Absent means off. */
  isBlindMode?: boolean;
  /** In blind rounds not yet revealed, speed figures are hidden too. Absent means off. */
  blindHidesSpeed?: boolean;
}

/** A named group of models to enable together ("快速", "本地", …). */
export interface ModelSet {
  id: string;
  name: string;
  /** Config ids; ids of models deleted since are ignored. */
  modelIds: string[];
}

export type CardLayout = "grid" | "column";

export interface ProviderPreset {
  key: string;
  label: string;
  baseUrl: string;
  provider: ProviderKind;
}

/** Fields of a response that `updateResponse` may replace. */
export type ModelResponsePatch = Partial<ModelResponse>;
