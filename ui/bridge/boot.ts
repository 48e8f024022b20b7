// Boot data the host gives its own page, next to the bridge (in the window's document script, or
// in browser mode's /api/bridge.js behind the login): the data key for API keys at rest and,
// when the host keeps the stores durably, the current store texts. Never logged.

export type StoreKey = "velmora-sessions" | "velmora-config";
export const STORE_KEYS: readonly StoreKey[] = ["velmora-sessions", "velmora-config"];

export interface VelmoraBoot {
  /** Base64 of the 32-byte per-user data key (AES-256-GCM). */
  dataKey?: string;
  /**
   * Present instead of `dataKey` when an earlier data key exists but cannot be had now (the
   * keyring does not answer): why, as the host's Chinese text followed by the technical reason in
   * parentheses. Sealed API keys are kept as they are until it returns.
   */
  dataKeyLocked?: string;
  /** Present when the host keeps the two stores durably; null when no file exists yet. */
  stores?: Partial<Record<StoreKey, string | null>>;
  /**
   * Stores whose texts were too long to go into the boot data; the page fetches each
   * from STORE_TEXT_PATH + its key before the stores are created (loadDesktopStores, ui/start/storeTexts.ts).
   */
  storesToFetch?: StoreKey[];
  /**
   * Present when this process may only read the stores (another one writes them): why, as the
   * host's Chinese text followed by the technical reason in parentheses.
   */
  storesReadOnly?: string;
  /** Desktop: stores whose damaged file the host moved aside at start, and where it now is. */
  storesKeptAside?: Partial<Record<StoreKey, string>>;
  /** The host's history database: the sessions list and the open session's newest rounds. */
  history?: HistoryBoot;
  /** This start only: the earlier store file was imported into the history and kept aside. */
  historyImport?: { from: string; keptAs: string; sessions: number; rounds: number };
  /** This start only: why the earlier store file could not be imported (it stays as it was). */
  historyImportError?: string;
  /** This start only: where a damaged history database was moved. */
  historyKeptAside?: string;
  /** Present while this process may only read the history: why. */
  historyReadOnly?: string;
  /** Present when the history cannot be used at all (no `history` then): why. */
  historyError?: string;
}

/** What the page starts its conversations from (records as the history sends them). */
export interface HistoryBoot {
  sessions: unknown[];
  currentSessionId: string | null;
  /** The current session with its newest rounds; null when too long to come here. */
  open: unknown;
  /** The session to fetch with `history_session` before it is drawn, when `open` is null. */
  openToFetch?: string;
}

declare global {
  interface Window {
    __VELMORA_BOOT__?: VelmoraBoot;
  }
}

// The boot data read again after the tab's previous page (ui/bridge/previousPage.ts), in place
// of the bridge's own, which is frozen; it holds for as long as that one is the window's.
let reread: { of: VelmoraBoot; boot: VelmoraBoot } | null = null;

export function getBoot(): VelmoraBoot | undefined {
  if (typeof window === "undefined") return undefined;
  const given = window.__VELMORA_BOOT__;
  return reread !== null && reread.of === given ? reread.boot : given;
}

/** Puts boot data read again in place of what came with the bridge. */
export function replaceBoot(boot: VelmoraBoot): void {
  const given = typeof window === "undefined" ? undefined : window.__VELMORA_BOOT__;
  if (given !== undefined) reread = { of: given, boot };
}
