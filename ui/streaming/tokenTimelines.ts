import { streamKey } from "./chunkEvent";

// When each piece of an answer arrived (host times), for the card's token timeline. Kept in
// memory only, for the answers streamed since the page loaded: the newest MAX_ANSWERS of them,
// each up to MAX_POINTS arrivals (a longer answer keeps its first ones and says it was cut).

export const MAX_ANSWERS = 500;
export const MAX_POINTS = 20_000;

export type PieceKind = "reasoning" | "answer";

export interface TokenTimeline {
  /** Arrival of each point, ms since the request started; pieces of one time share a point. */
  times: number[];
  /** Estimated output tokens (reasoning and answer, UTF-16 length / 4) once the point arrived. */
  tokens: number[];
  kinds: PieceKind[];
  /** More pieces came than a timeline keeps. */
  isCut: boolean;
}

const timelines = new Map<string, TokenTimeline>();

/** A fresh timeline for a stream (a retry replaces the answer's earlier one). */
export function startTimeline(roundId: string, llmId: string): TokenTimeline {
  const key = streamKey(roundId, llmId);
  timelines.delete(key);
  const timeline: TokenTimeline = { times: [], tokens: [], kinds: [], isCut: false };
  timelines.set(key, timeline);
  // Maps keep insertion order: the first key is the oldest answer.
  while (timelines.size > MAX_ANSWERS) {
    const oldest = timelines.keys().next().value;
    if (oldest === undefined) break;
    timelines.delete(oldest);
  }
  return timeline;
}

export function timelineOf(roundId: string, llmId: string): TokenTimeline | undefined {
  return timelines.get(streamKey(roundId, llmId));
}

/** One piece: `tokens` is the stream's estimated total once it arrived. */
export function recordPiece(
  timeline: TokenTimeline,
  at: number,
  tokens: number,
  kind: PieceKind,
): void {
  const last = timeline.times.length - 1;
  if (last >= 0 && timeline.times[last] === at && timeline.kinds[last] === kind) {
    timeline.tokens[last] = tokens;
    return;
  }
  if (timeline.times.length >= MAX_POINTS) {
    timeline.isCut = true;
    return;
  }
  timeline.times.push(at);
  timeline.tokens.push(tokens);
  timeline.kinds.push(kind);
}

/** Forgets every timeline (tests). */
export function clearTimelines(): void {
  timelines.clear();
}
