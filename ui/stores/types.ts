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
}

export interface Round {
  id: string;
  userMessage: string;
  timestamp: number;
  responses: ModelResponse[];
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
  /**
   * In memory only: the key's stored text, written back exactly as it was read until the user
   * types another key. Set when the page could not open a sealed key (it lacks the data key it
   * was sealed under; `apiKey` is then empty) or holds a plain key it cannot seal (no data key).
   */
  keptApiKey?: string;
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
}

export interface ProviderPreset {
  key: string;
  label: string;
  baseUrl: string;
  provider: ProviderKind;
}

/** Fields of a response that `updateResponse` may replace. */
export type ModelResponsePatch = Partial<ModelResponse>;
