/** Payload of the host's "stream-chunk" event; every listener receives every stream's events. */
export interface ChunkEvent {
  roundId: string;
  llmId: string;
  /** One body chunk; "" in the done and error forms. */
  data: string;
  done: boolean;
  error: string | null;
  /**
   * Host time in ms since the stream's request started (fractional): when this chunk arrived,
   * or when the stream ended in the done and error forms. Absent from events no host clocked.
   */
  atMs?: number;
  /** Host time of the response head; null until it arrived. */
  headMs?: number | null;
}

/** Names one model's stream in one round; all keys of a round begin with its id. */
export function streamKey(roundId: string, llmId: string): string {
  return `${roundId}-${llmId}`;
}
