// Ratings from pairwise verdicts by the Bradley–Terry model.
//
// Each model i has a strength p_i; i beats j with probability p_i / (p_i + p_j). The strengths are
// the maximum-likelihood fit, found by the minorize–maximize iteration
//     p_i ← W_i / Σ_j n_ij / (p_i + p_j)
// (W_i: i's wins, a tie counting half to each side; n_ij: games between i and j). Every pair that
// met also gets one virtual tie, so a model that never lost keeps a finite rating and a few
// votes move ratings less than many. Ratings are shown on the familiar chess-like scale:
//     rating_i = 1000 + 400 · log10(p_i / g),  g = geometric mean of all strengths,
// so the ratings average 1000 and a 400-point gap means 10-to-1 odds. The 95 % interval comes
// from a bootstrap over rounds: the rounds are drawn again with replacement, the fit repeated,
// and the 2.5th and 97.5th percentiles of each model's rating taken.

/** One verdict between two models: 1 when `a` won, 0 when `b` won, 0.5 for a tie. */
export interface Game {
  a: number;
  b: number;
  score: number;
}

export const BASE_RATING = 1000;
export const RATING_SCALE = 400;
const MAX_ITERATIONS = 10_000;
const TOLERANCE = 1e-10;

/** Ratings of `count` models from the games; models without any game get the base rating. */
export function fitRatings(count: number, games: readonly Game[]): number[] {
  const wins = new Array<number>(count).fill(0);
  const meetings = new Map<string, number>();
  const pairKey = (i: number, j: number) => (i < j ? `${i}:${j}` : `${j}:${i}`);
  for (const { a, b, score } of games) {
    wins[a] += score;
    wins[b] += 1 - score;
    meetings.set(pairKey(a, b), (meetings.get(pairKey(a, b)) ?? 0) + 1);
  }
  const pairs = [...meetings].map(([key, n]) => {
    const [i, j] = key.split(":").map(Number);
    // The virtual tie: half a win to each side, one more game between them.
    wins[i] += 0.5;
    wins[j] += 0.5;
    return { i, j, n: n + 1 };
  });

  let strength = new Array<number>(count).fill(1);
  for (let round = 0; round < MAX_ITERATIONS; round++) {
    const denominators = new Array<number>(count).fill(0);
    for (const { i, j, n } of pairs) {
      const share = n / (strength[i] + strength[j]);
      denominators[i] += share;
      denominators[j] += share;
    }
    const next = strength.map((p, i) => (denominators[i] > 0 ? wins[i] / denominators[i] : p));
    const logMean = next.reduce((sum, p) => sum + Math.log(p), 0) / count;
    const centred = next.map((p) => p / Math.exp(logMean));
    const change = Math.max(...centred.map((p, i) => Math.abs(Math.log(p / strength[i]))));
    strength = centred;
    if (change < TOLERANCE) break;
  }
  return strength.map((p) => BASE_RATING + RATING_SCALE * Math.log10(p));
}

/** A small seeded generator (mulberry32): the same votes always give the same interval. */
export function seededRandom(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
}

function percentile(sorted: readonly number[], q: number): number {
  const position = (sorted.length - 1) * q;
  const low = Math.floor(position);
  const high = Math.ceil(position);
  return sorted[low] + (sorted[high] - sorted[low]) * (position - low);
}

export interface RatingInterval {
  low: number;
  high: number;
}

/**
 * 95 % bootstrap intervals of the ratings. `rounds` holds each voted round's games: a round is
 * drawn whole, since its games share one verdict.
 */
export function bootstrapIntervals(
  count: number,
  rounds: readonly (readonly Game[])[],
  samples = 200,
  random: () => number = seededRandom(1),
): RatingInterval[] {
  if (rounds.length === 0)
    return new Array(count).fill(null).map(() => ({ low: BASE_RATING, high: BASE_RATING }));
  const draws: number[][] = Array.from({ length: count }, () => []);
  for (let s = 0; s < samples; s++) {
    const games: Game[] = [];
    for (let r = 0; r < rounds.length; r++) {
      games.push(...rounds[Math.floor(random() * rounds.length)]);
    }
    fitRatings(count, games).forEach((rating, i) => draws[i].push(rating));
  }
  return draws.map((values) => {
    const sorted = values.slice().sort((x, y) => x - y);
    return { low: percentile(sorted, 0.025), high: percentile(sorted, 0.975) };
  });
}
