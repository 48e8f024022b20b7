import type { StoreKey } from "../../bridge/boot";

/** The conversations' storage warning is the one of the history, whichever way it is kept. */
export const SESSIONS_WARNING_KEY: StoreKey = "velmora-sessions";
