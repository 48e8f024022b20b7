import { createContext } from "react";

/**
 * True while a conversation renders its opening (the app starting, another session chosen, the
 * jump back to the newest round): stored answers mounted then wait for their turn in the draw
 * queue instead of all being rendered in that one render.
 */
export const StoredAnswersDeferred = createContext(false);
