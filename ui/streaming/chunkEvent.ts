/** Payload of the host's "stream-chunk" event; every listener receives every stream's events. */
export interface ChunkEvent {
  roundId: string;
  llmId: string;
  /** One body chunk; "" in the done and error forms. */
  data: string;
  done: boolean;
  error: string | null;
}

/** Names one model's stream in one round; all keys of a round begin with its id. */
export function streamKey(roundId: string, llmId: string): string {
  return `${roundId}-${llmId}`;
}
