import { vi } from "vitest";

// Each call gives brand-new store modules, created against whatever the test put in place first
// (local storage content, boot data, a fake host bridge), exactly as at page start.
export async function freshStores() {
  vi.resetModules();
  const sessions = await import("../useSessionStore");
  const config = await import("../useConfigStore");
  const adapter = await import("../persistence/storageAdapter");
  const status = await import("../persistence/storageStatus");
  return {
    useSessionStore: sessions.useSessionStore,
    inOneSessionWrite: sessions.inOneSessionWrite,
    useConfigStore: config.useConfigStore,
    flushPendingWrites: adapter.flushPendingWrites,
    storageKind: adapter.storageKind,
    warnings: status,
  };
}

/** The envelope text the stores are expected to write for a state. */
export function envelopeOf(state: object): string {
  return JSON.stringify({ state, version: 0 });
}

/** Resets the page-level globals the stores and bridge read. */
export function resetPageGlobals(): void {
  try {
    localStorage.clear();
  } catch {
    // A test made local storage unavailable; it is restored after the test.
  }
  delete window.__VELMORA_BOOT__;
  delete window.__VELMORA_IPC__;
  delete window.__velmoraFlush;
}
