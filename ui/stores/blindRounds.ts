import type { Round, RoundVote, VoteChoice } from "./types";

/** A fair shuffle (Fisher–Yates); `random` returns values in [0, 1). */
export function shuffled<T>(items: readonly T[], random: () => number = Math.random): T[] {
  const out = items.slice();
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** "A", "B", …, "Z", then "AA", "AB", … for rounds of more than 26 models. */
export function letterAt(index: number): string {
  const letter = String.fromCharCode(65 + (index % 26));
  return index < 26 ? letter : letterAt(Math.floor(index / 26) - 1) + letter;
}

export function blindName(index: number): string {
  return `模型 ${letterAt(index)}`;
}

/**
 * The letter index of each answer (by `llmId`) of a round with the stored `blindOrder` (0, 1, …
 * without gaps), or null for a round sent with names. A stored order that misses an answer (a damaged record) gives that answer the
 * next free letter; ids it names that answered nothing are skipped.
 */
export function blindIndexes(
  blindOrder: unknown,
  answerIds: readonly string[],
): Map<string, number> | null {
  if (!Array.isArray(blindOrder)) return null;
  const answered = new Set(answerIds);
  const indexes = new Map<string, number>();
  for (const id of blindOrder) {
    if (answered.has(id) && !indexes.has(id)) indexes.set(id, indexes.size);
  }
  for (const id of answerIds) {
    if (!indexes.has(id)) indexes.set(id, indexes.size);
  }
  return indexes;
}

/** Whether the round hides its names now. */
export function isHiddenRound(round: Round): boolean {
  return Array.isArray(round.blindOrder) && round.isRevealed !== true;
}

/** Whether every answer of the round has ended (done or failed). */
export function isRoundOver(round: Round): boolean {
  return round.responses.every((r) => r.status === "done" || r.status === "error");
}

/**
 * The vote to store: it counts as blind only when cast before any name was shown, so a vote
 * changed after the reveal is a sighted one.
 */
export function castVote(round: Round, choice: VoteChoice, at: number): RoundVote {
  return { ...choice, at, isBlind: isHiddenRound(round) };
}

export function isSameChoice(vote: RoundVote | undefined, choice: VoteChoice): boolean {
  if (vote === undefined || vote.kind !== choice.kind) return false;
  return vote.kind !== "win" || (choice.kind === "win" && vote.llmId === choice.llmId);
}
