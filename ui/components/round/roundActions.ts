import { createContext, useContext } from "react";

/** What a card may ask of the window's send flow for its own model. */
export interface RoundActions {
  stopResponse(roundId: string, llmId: string): void;
  retryResponse(roundId: string, llmId: string): void;
}

const NONE: RoundActions = { stopResponse: () => {}, retryResponse: () => {} };

export const RoundActionsContext = createContext<RoundActions>(NONE);

export function useRoundActions(): RoundActions {
  return useContext(RoundActionsContext);
}
