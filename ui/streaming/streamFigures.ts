// Every figure a card shows is defined here, once, on times in milliseconds since the stream's
// request started. For a host-run stream those times are the host's: when the bytes arrived.

/** Halves round up (all figures here are non-negative). */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

/** Tokens per second over a span; 0 when the span is empty. Rounded to whole tokens/s. */
export function tokensPerSecond(tokens: number, spanMs: number): number {
  return spanMs > 0 ? roundHalfUp((tokens * 1000) / spanMs) : 0;
}

/**
 * Output tokens after the first piece. The provider's exact count, when it sent one, is shared
 * out in proportion to the estimate: the first piece's share is taken off.
 */
export function tokensAfterFirst(
  estimatedTotal: number,
  estimatedFirst: number,
  exactTotal: number | undefined,
): number {
  const estimatedAfter = Math.max(0, estimatedTotal - estimatedFirst);
  if (exactTotal === undefined || estimatedTotal <= 0) return estimatedAfter;
  return (exactTotal * estimatedAfter) / estimatedTotal;
}

/**
 * Decode speed: output tokens after the first piece over the time from the first piece to the
 * last, the rate a model keeps up once it has started. 0 until two pieces apart in time came.
 */
export function decodeSpeed(
  tokensAfterFirstPiece: number,
  firstAt: number,
  lastAt: number,
): number {
  return tokensPerSecond(tokensAfterFirstPiece, lastAt - firstAt);
}

/** Average speed: output tokens over the whole time from request start to the stream's end. */
export function averageSpeed(tokens: number, totalTime: number): number {
  return tokensPerSecond(tokens, totalTime);
}

export interface GapFigures {
  /** Median pause between consecutive pieces, ms. */
  gapP50: number;
  /** 90th percentile of those pauses, ms. */
  gapP90: number;
  /** The longest pause, ms. */
  longestGap: number;
  /** Where it began: ms since the request started (the arrival of the piece before it). */
  longestGapAt: number;
}

/** Nearest-rank percentile of sorted values (p in 0..100). */
function percentile(sorted: readonly number[], p: number): number {
  const rank = Math.max(1, Math.ceil((p / 100) * sorted.length));
  return sorted[Math.min(sorted.length, rank) - 1];
}

/**
 * Pauses between the pieces, from the pieces' arrival times in order. Pieces that arrived in one
 * network chunk share a time, so their pause is 0. Null for fewer than two pieces.
 */
export function gapFigures(arrivals: readonly number[]): GapFigures | null {
  if (arrivals.length < 2) return null;
  const gaps: number[] = [];
  let longestGap = -1;
  let longestGapAt = 0;
  for (let i = 1; i < arrivals.length; i++) {
    const gap = arrivals[i] - arrivals[i - 1];
    gaps.push(gap);
    if (gap > longestGap) {
      longestGap = gap;
      longestGapAt = arrivals[i - 1];
    }
  }
  gaps.sort((a, b) => a - b);
  return {
    gapP50: roundHalfUp(percentile(gaps, 50)),
    gapP90: roundHalfUp(percentile(gaps, 90)),
    longestGap: roundHalfUp(longestGap),
    longestGapAt: roundHalfUp(longestGapAt),
  };
}
