import { type Game, bootstrapIntervals, fitRatings } from "./bradleyTerry";
import type { ModelConfig, ModelResponse, Round, Session } from "./types";

/** One model's line of the leaderboard. */
export interface LeaderboardRow {
  /** Model id and base URL host: a renamed model keeps its history. */
  key: string;
  name: string;
  model: string;
  host: string;
  /** Pairwise results: a vote for one answer is a win over every other answer of its round. */
  wins: number;
  losses: number;
  ties: number;
  /** (wins + ties / 2) / games; null without games. */
  winRate: number | null;
  rating: number;
  ratingLow: number;
  ratingHigh: number;
  /** Blind-voted rounds the model answered. */
  rounds: number;
  /** Medians over those rounds' finished answers; null when none has the figure. */
  medianTtft: number | null;
  medianDecodeTps: number | null;
}

export interface LeaderboardFilter {
  sessionId?: string;
  /** Rounds sent at or after this time (ms since the epoch). */
  since?: number;
}

function hostOf(baseUrl: string): string {
  try {
    return new URL(baseUrl).host;
  } catch {
    return baseUrl;
  }
}

/**
 * What identifies a model across its history: the model id at the service's host. The display
 * name is left out, so renaming a model does not split its record, and two entries that reach
 * the same model at the same host share one line (it is named after the first one met).
 */
export function modelKey(config: Pick<ModelConfig, "model" | "baseUrl">): string {
  return `${config.model}\u0000${hostOf(config.baseUrl)}`;
}

export function median(values: readonly number[]): number | null {
  if (values.length === 0) return null;
  const sorted = values.slice().sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/** What the leaderboard reads of an answer. */
export type VotedAnswer = Pick<ModelResponse, "llmId" | "status" | "ttft" | "decodeTps">;

/** What the leaderboard reads of a round: its time, vote and answers. */
export interface VotedRoundRecord {
  timestamp: number;
  vote?: Round["vote"];
  responses: readonly VotedAnswer[];
}

/** The games of one voted round between the given model indexes (in answer order). */
export function roundGames(round: VotedRoundRecord, indexOf: (llmId: string) => number): Game[] {
  const vote = round.vote;
  if (vote === undefined) return [];
  const games: Game[] = [];
  const ids = round.responses.map((r) => r.llmId);
  for (let x = 0; x < ids.length; x++) {
    for (let y = x + 1; y < ids.length; y++) {
      const a = indexOf(ids[x]);
      const b = indexOf(ids[y]);
      if (a < 0 || b < 0 || a === b) continue;
      let score = 0.5; // "都不错" and "都不行" say neither was better
      if (vote.kind === "win" && vote.llmId === ids[x]) score = 1;
      else if (vote.kind === "win" && vote.llmId === ids[y]) score = 0;
      else if (vote.kind === "win") continue; // two losers: the vote says nothing between them
      games.push({ a, b, score });
    }
  }
  return games;
}

/**
 * The leaderboard over the rounds voted while their names were hidden. Answers of models deleted
 * since are left out: nothing identifies them any more.
 */
export function buildLeaderboard(
  sessions: readonly Session[],
  configs: readonly ModelConfig[],
  filter: LeaderboardFilter = {},
): LeaderboardRow[] {
  const rounds: VotedRoundRecord[] = [];
  for (const session of sessions) {
    if (filter.sessionId !== undefined && session.id !== filter.sessionId) continue;
    for (const round of session.rounds) {
      if (filter.since !== undefined && round.timestamp < filter.since) continue;
      rounds.push(round);
    }
  }
  return leaderboardOfRounds(rounds, configs);
}

/**
 * The leaderboard over the given rounds (those voted while their names were hidden count). The
 * host's history gives every such round of the database this way, loaded in the page or not.
 */
export function leaderboardOfRounds(
  votedRounds: readonly VotedRoundRecord[],
  configs: readonly ModelConfig[],
): LeaderboardRow[] {
  const configById = new Map(configs.map((c) => [c.id, c]));
  const keys: string[] = [];
  const configOfKey = new Map<string, ModelConfig>();
  const indexOfKey = new Map<string, number>();
  const indexOf = (llmId: string): number => {
    const config = configById.get(llmId);
    if (config === undefined) return -1;
    const key = modelKey(config);
    let index = indexOfKey.get(key);
    if (index === undefined) {
      index = keys.length;
      keys.push(key);
      indexOfKey.set(key, index);
      configOfKey.set(key, config);
    }
    return index;
  };

  const rounds: Game[][] = [];
  const answers = new Map<number, VotedAnswer[]>();
  for (const round of votedRounds) {
    if (round.vote?.isBlind !== true) continue;
    const games = roundGames(round, indexOf);
    if (games.length === 0) continue;
    rounds.push(games);
    for (const response of round.responses) {
      const index = indexOf(response.llmId);
      if (index >= 0) answers.set(index, [...(answers.get(index) ?? []), response]);
    }
  }

  const games = rounds.flat();
  const ratings = fitRatings(keys.length, games);
  const intervals = bootstrapIntervals(keys.length, rounds);
  const rows = keys.map((key, index): LeaderboardRow => {
    let wins = 0;
    let losses = 0;
    let ties = 0;
    for (const { a, b, score } of games) {
      if (a !== index && b !== index) continue;
      const mine = a === index ? score : 1 - score;
      if (mine === 1) wins++;
      else if (mine === 0) losses++;
      else ties++;
    }
    const played = wins + losses + ties;
    const config = configOfKey.get(key)!;
    const done = (answers.get(index) ?? []).filter((r) => r.status === "done");
    return {
      key,
      name: config.name,
      model: config.model,
      host: hostOf(config.baseUrl),
      wins,
      losses,
      ties,
      winRate: played === 0 ? null : (wins + ties / 2) / played,
      rating: ratings[index],
      ratingLow: intervals[index].low,
      ratingHigh: intervals[index].high,
      rounds: answers.get(index)?.length ?? 0,
      medianTtft: median(done.map((r) => r.ttft).filter((t) => t > 0)),
      medianDecodeTps: median(
        done.map((r) => r.decodeTps).filter((t): t is number => typeof t === "number" && t > 0),
      ),
    };
  });
  return rows.sort((x, y) => y.rating - x.rating);
}
