/** Stored texts ("velmora-config", "velmora-sessions") of a user with finished rounds. */
export function seedState(options: {
  simOrigin: string;
  models?: number;
  rounds?: number;
  modelId: string;
}): Record<string, string>;
