import { createContext } from "react";
import type { DrawOwner } from "./drawQueue";

/**
 * The live card an answer is drawn in: its draws and the card's own count as one card towards the
 * cards drawn per frame (see drawQueue). Outside a card, draws belong to no card.
 */
export const CardDrawOwner = createContext<DrawOwner | undefined>(undefined);
