/** A model's stored settings, as the config store keeps them. */
export type SeedConfig = Record<string, unknown> & { id: string };
/** A session as the sessions store keeps it. */
export type SeedSession = {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  rounds: unknown[];
};

/** One model's settings: the given fields over the app's defaults (a new id unless given). */
export function modelConfig(options: {
  name: string;
  icon?: string;
  provider?: "openai" | "anthropic";
  baseUrl: string;
  model: string;
  color: string;
  id?: string;
}): SeedConfig;
/** The config store's text, as the app writes it, of these model settings. */
export function configStoreText(configs: readonly SeedConfig[]): string;
/** Model settings against the simulator; providers alternate unless `provider` names one. */
export function seedConfigs(options: {
  simOrigin: string;
  models: number;
  modelId: string | readonly string[];
  provider?: "openai" | "anthropic";
}): SeedConfig[];
export function seedSession(options: {
  title: string;
  createdAt: number;
  updatedAt?: number;
  rounds?: unknown[];
}): SeedSession;
/** The two store texts, as the app writes them, of these models and sessions. */
export function storeTextsOf(options: {
  configs: readonly SeedConfig[];
  sessions: readonly SeedSession[];
  currentSessionId: string;
}): Record<string, string>;

/** Stored texts ("velmora-config", "velmora-sessions") of a user with finished rounds. */
export function seedState(options: {
  simOrigin: string;
  models?: number;
  rounds?: number;
  /** One id for every model, or the ids in turn (model i gets modelId[i % length]). */
  modelId: string | readonly string[];
}): Record<string, string>;
