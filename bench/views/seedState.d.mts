/** Stored texts ("velmora-config", "velmora-sessions") of a user with finished rounds. */
export function seedState(options: {
  simOrigin: string;
  models?: number;
  rounds?: number;
  /** One id for every model, or the ids in turn (model i gets modelId[i % length]). */
  modelId: string | readonly string[];
}): Record<string, string>;
