import type { TokenTimeline } from "../../streaming/tokenTimelines";

/**
 * Columns of a token timeline chart: x is ms since the request started, from 0 (the request) to
 * the answer's end; each series is the tokens received so far, drawn where its kind of piece
 * came. Where the kind changes, the earlier point belongs to both, so the line goes on unbroken.
 */
export interface TimelineSeries {
  xs: number[];
  reasoning: Array<number | null>;
  answer: Array<number | null>;
}

/** `end` is the answer's end (its total time) once it is over. */
export function timelineSeries(timeline: TokenTimeline, end?: number): TimelineSeries {
  const { times, tokens, kinds } = timeline;
  const xs = [0];
  const reasoning: Array<number | null> = [kinds[0] === "reasoning" ? 0 : null];
  const answer: Array<number | null> = [kinds[0] === "reasoning" ? null : 0];
  for (let i = 0; i < times.length; i++) {
    const x = Math.max(times[i], xs[xs.length - 1] + 1e-6);
    const y = Math.round(tokens[i] * 100) / 100;
    const isReasoning = kinds[i] === "reasoning";
    const previous = xs.length - 1;
    if (i > 0 && kinds[i] !== kinds[i - 1]) {
      // The line of the new kind starts where the other one ended.
      (isReasoning ? reasoning : answer)[previous] = (isReasoning ? answer : reasoning)[previous];
    }
    xs.push(x);
    reasoning.push(isReasoning ? y : null);
    answer.push(isReasoning ? null : y);
  }
  const last = xs.length - 1;
  if (end !== undefined && times.length > 0 && end > xs[last]) {
    xs.push(end);
    reasoning.push(reasoning[last]);
    answer.push(answer[last]);
  }
  return { xs, reasoning, answer };
}
