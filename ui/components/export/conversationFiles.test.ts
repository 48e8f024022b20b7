import { describe, expect, it, vi } from "vitest";
import { FakeHistoryHost } from "../../stores/history/testing/fakeHistoryHost";
import { resetPageGlobals } from "../../stores/testing/freshStores";

// A session export holds every stored round of the session, also those the page does not hold
// (it keeps only the rounds near the view); a round export holds just its round.

async function setup(rounds: number) {
  resetPageGlobals();
  const host = new FakeHistoryHost();
  window.__VELMORA_IPC__ = host;
  vi.resetModules();
  host.seedSession("long", rounds);
  host.currentSessionId = "long";
  window.__VELMORA_BOOT__ = { history: host.boot() };
  const { useSessionStore } = await import("../../stores/useSessionStore");
  const { conversationFiles } = await import("./conversationFiles");
  const json = async (roundId?: string) => {
    const file = conversationFiles("long", roundId).find((f) => f.label === "JSON")!;
    return JSON.parse(await file.text()) as { rounds: Array<{ question: string }> };
  };
  return { host, held: () => useSessionStore.getState().sessions[0].rounds, json };
}

describe("conversation files", () => {
  it("a whole session reads the rounds the page does not hold, and does not keep them", async () => {
    const t = await setup(75);
    expect(t.held()).toHaveLength(30);
    const { rounds } = await t.json();
    expect(rounds.map((r) => r.question)).toEqual(
      Array.from({ length: 75 }, (_, i) => `问题 ${i + 1}`),
    );
    expect(t.held()).toHaveLength(30);
  });

  it("a whole session shown far back reads the rounds on both sides of the window", async () => {
    const t = await setup(200);
    const { useSessionStore } = await import("../../stores/useSessionStore");
    await useSessionStore.getState().loadRoundsFrom("long", 59, "long-r60");
    expect(t.held()[0].userMessage).toBe("问题 45");
    expect(useSessionStore.getState().sessions[0].hasLater).toBe(true);
    const { rounds } = await t.json();
    expect(rounds.map((r) => r.question)).toEqual(
      Array.from({ length: 200 }, (_, i) => `问题 ${i + 1}`),
    );
    expect(t.held()).toHaveLength(30);
  });

  it("one round reads nothing more", async () => {
    const t = await setup(75);
    const last = t.held().at(-1)!;
    const { rounds } = await t.json(last.id);
    expect(rounds.map((r) => r.question)).toEqual(["问题 75"]);
    expect(t.host.roundReads).toEqual([]);
  });
});
