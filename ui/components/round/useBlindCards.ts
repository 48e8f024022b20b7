import { useMemo } from "react";
import { blindIndexes, isHiddenRound } from "../../stores/blindRounds";
import type { Round } from "../../stores/types";
import { useConfigStore } from "../../stores/useConfigStore";
import type { BlindCard } from "./cardIdentity";

/** Each answer's blind view in a round sent blind; null for a round sent with names. */
export function useBlindCards(round: Round): Map<string, BlindCard> | null {
  const hidesSpeed = useConfigStore((state) => state.settings.blindHidesSpeed === true);
  return useMemo(() => {
    const indexes = blindIndexes(round);
    if (indexes === null) return null;
    const isHidden = isHiddenRound(round);
    return new Map([...indexes].map(([llmId, index]) => [llmId, { index, isHidden, hidesSpeed }]));
  }, [round, hidesSpeed]);
}
