// Records of the two persisted stores. Field order matters: it is the order in which records are
// built and therefore the order of the members in the stored JSON text.

export type ResponseStatus = "pending" | "streaming" | "done" | "error";

/** One dot of a response's speed strip; its colour is fixed when the dot is earned. */
export interface SpeedDot {
  color: string;
}

export interface ModelResponse {
  llmId: string;
  content: string;
  status: ResponseStatus;
  /** Time to first token in ms; 0 while none has arrived. */
  ttft: number;
  /** Request start to stream end in ms; set when done. */
  totalTime: number;
  /** Estimated tokens of `content` (UTF-16 units / 4, rounded). */
  totalTokens: number;
  /** Estimated tokens per second over `totalTime`; set when done. */
  avgTps: number;
  currentTps: number;
  speedDots: SpeedDot[];
  /** Always 0; kept in the record for compatibility with stored data. */
  tokenBuffer: number;
  /** Present only once the response has failed. */
  error?: string;
  /**
   * True when the stream was stopped by the user or cut off by a closed window: the text and
   * figures are those of that moment, not of a finished answer. Absent otherwise (and in records
   * written before it existed).
   */
  stopped?: boolean;
}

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
}

export interface Session {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  rounds: Round[];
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
