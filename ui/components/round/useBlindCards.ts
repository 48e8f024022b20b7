import { useMemo } from "react";
import { blindIndexes } from "../../stores/blindRounds";
import type { Round } from "../../stores/types";
import { useConfigStore } from "../../stores/useConfigStore";
import type { BlindCard } from "./cardIdentity";

/**
 * Each answer's blind view in a round sent blind; null for a round sent with names. The views
 * change only with the letters, the reveal or the setting, never with streamed text, so a card
 * whose answer did not move is not drawn again.
 */
export function useBlindCards(round: Round): Map<string, BlindCard> | null {
  const hidesSpeed = useConfigStore((state) => state.settings.blindHidesSpeed === true);
  const { blindOrder, isRevealed } = round;
  const answerIds = round.responses.map((r) => r.llmId).join("\n");
  return useMemo(() => {
    const indexes = blindIndexes(blindOrder, answerIds.split("\n"));
    if (indexes === null) return null;
    const isHidden = isRevealed !== true;
    return new Map([...indexes].map(([llmId, index]) => [llmId, { index, isHidden, hidesSpeed }]));
  }, [blindOrder, isRevealed, answerIds, hidesSpeed]);
}
