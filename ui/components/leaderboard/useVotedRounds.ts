import { useEffect, useState } from "react";
import { historyCommands, type VotedRound } from "../../stores/history/historyCommands";
import type { LeaderboardFilter, VotedRoundRecord } from "../../stores/leaderboard";
import { flushPendingWrites } from "../../stores/persistence/storageAdapter";

/**
 * Every blind-voted round of the host's history for the filter, whether the page holds it or
 * not; null until the history has answered. Votes cast just now are written first.
 */
export function useVotedRounds(
  filter: LeaderboardFilter,
  isEnabled: boolean,
  read: (
    filter: LeaderboardFilter,
  ) => Promise<{ rounds: VotedRound[] }> = historyCommands.votedRounds,
): VotedRoundRecord[] | null {
  const [rounds, setRounds] = useState<VotedRoundRecord[] | null>(null);
  const { sessionId, since } = filter;
  useEffect(() => {
    if (!isEnabled) return;
    let isCurrent = true;
    void flushPendingWrites()
      .then(() => read({ ...(sessionId ? { sessionId } : {}), ...(since ? { since } : {}) }))
      .then(
        ({ rounds: voted }) => {
          if (isCurrent) setRounds(Array.isArray(voted) ? voted : []);
        },
        (reason: unknown) => {
          console.error("Velmora: the voted rounds could not be read:", reason);
          if (isCurrent) setRounds([]);
        },
      );
    return () => {
      isCurrent = false;
    };
  }, [isEnabled, sessionId, since, read]);
  return rounds;
}
