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

/**
 * Payload of the host's "stream-pieces" event, sent instead of "stream-chunk" when `stream_llm`
 * names the dialect in `pieces`: one record per stream and delivery, with the pieces the host
 * read from each body chunk. `chunks` alternates a chunk's arrival time and its items; each
 * item's first character says what it is: "a" answer text, "r" reasoning text, "l" a whole
 * server-sent line the host left to the page's reader (token counts, errors, anything unusual).
 * `lines` counts the server-sent data lines of all the chunks; `headMs` is the latest head time
 * known. When the stream ended in this delivery, `done` or `error` says so after the chunks, and
 * `atMs` is the end's time (else the last chunk's).
 */
export interface PiecesEvent {
  roundId: string;
  llmId: string;
  headMs: number | null;
  lines: number;
  chunks: Array<number | string[]>;
  done: boolean;
  error: string | null;
  atMs: number;
}

/** Names one model's stream in one round; all keys of a round begin with its id. */
export function streamKey(roundId: string, llmId: string): string {
  return `${roundId}-${llmId}`;
}
