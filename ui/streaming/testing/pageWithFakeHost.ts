import { vi } from "vitest";
import { FakeHost } from "../../bridge/testing/fakeHost";
import { resetPageGlobals } from "../../stores/testing/freshStores";

/**
 * A page as at its start with a fake host bridge in place: brand-new store and engine modules
 * made against that host. A test imports its own flow module after this, so it is fresh too.
 */
export async function pageWithFakeHost() {
  resetPageGlobals();
  const host = new FakeHost();
  window.__VELMORA_IPC__ = host;
  vi.resetModules();
  const { useSessionStore } = await import("../../stores/useSessionStore");
  const { useConfigStore } = await import("../../stores/useConfigStore");
  const { createStreamEngine } = await import("../streamEngine");
  return { host, useSessionStore, useConfigStore, createStreamEngine };
}
