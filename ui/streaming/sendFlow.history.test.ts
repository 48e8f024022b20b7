import { beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_MODEL_CONFIG } from "../stores/presets";
import { FakeHistoryHost } from "../stores/history/testing/fakeHistoryHost";
import { resetPageGlobals } from "../stores/testing/freshStores";

// Sending and retrying in a long session the page holds only the end of: the models still get
// the whole history, read from the host for the request and not kept in the page.

let host: FakeHistoryHost;

async function setup(rounds: number) {
  resetPageGlobals();
  host = new FakeHistoryHost();
  window.__VELMORA_IPC__ = host;
  vi.resetModules();
  const { useConfigStore } = await import("../stores/useConfigStore");
  const model = useConfigStore.getState().addConfig({
    ...DEFAULT_MODEL_CONFIG,
    baseUrl: "http://127.0.0.1:9/v1",
    model: "sim",
  });
  host.seedSession("long", rounds, [model]);
  host.currentSessionId = "long";
  window.__VELMORA_BOOT__ = { history: host.boot() };
  const { useSessionStore } = await import("../stores/useSessionStore");
  const { createStreamEngine } = await import("./streamEngine");
  const { createSendFlow } = await import("./sendFlow");
  const flow = createSendFlow({
    engine: createStreamEngine({ clock: () => 0 }),
    getStreamingRoundId: () => null,
    setStreamingRoundId: () => {},
  });
  const held = () => useSessionStore.getState().sessions[0].rounds;
  const sentMessages = (index = -1) =>
    JSON.parse(String(host.streams.at(index)!.args.body)).messages as Array<{ content: string }>;
  return { flow, model, held, sentMessages };
}

const history = (from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, i) => [`问题 ${from + i}`, `回答 ${from + i}`]).flat();

describe("history context with rounds the page does not hold", () => {
  beforeEach(() => resetPageGlobals());

  it("a message goes out with every earlier round, read and not kept", async () => {
    const t = await setup(1100);
    expect(t.held()).toHaveLength(30);
    void t.flow.sendMessage("新问题");
    await vi.waitFor(() => expect(host.streams).toHaveLength(1));
    expect(t.sentMessages().map((m) => m.content)).toEqual([...history(1, 1100), "新问题"]);
    // Read in pages before the first held round; the page still holds the same window.
    expect(host.roundReads.map((r) => r.before)).toEqual(["long-r1071", "long-r71"]);
    expect(t.held()).toHaveLength(31);
  });

  it("a retry of a held round goes out with the rounds before it, held or not", async () => {
    const t = await setup(50);
    const target = t.held()[5]; // round 26
    void t.flow.retryResponse(target.id, t.model);
    await vi.waitFor(() => expect(host.streams).toHaveLength(1));
    expect(t.sentMessages().map((m) => m.content)).toEqual([...history(1, 25), "问题 26"]);
    expect(t.held()).toHaveLength(30);
  });

  it("a message sent while the page shows a window far back goes after the real last round", async () => {
    const t = await setup(300);
    const { useSessionStore } = await import("../stores/useSessionStore");
    await useSessionStore.getState().loadRoundsFrom("long", 49, "long-r50");
    expect(t.held()[0].userMessage).toBe("问题 35");
    expect(useSessionStore.getState().sessions[0].hasLater).toBe(true);
    void t.flow.sendMessage("从旧处发送");
    await vi.waitFor(() => expect(host.streams).toHaveLength(1));
    expect(t.sentMessages().map((m) => m.content)).toEqual([...history(1, 300), "从旧处发送"]);
    // The page holds the newest rounds and the new one after them, once each.
    expect(t.held().map((r) => r.userMessage)).toEqual([
      ...Array.from({ length: 30 }, (_, i) => `问题 ${271 + i}`),
      "从旧处发送",
    ]);
    expect(useSessionStore.getState().sessions[0].hasLater).toBeUndefined();
    await vi.waitFor(() => expect(host.session("long").rounds).toHaveLength(301));
    expect(host.session("long").rounds.at(-1)!.userMessage).toBe("从旧处发送");
  });

  it("a session the page holds whole reads nothing", async () => {
    const t = await setup(4);
    void t.flow.sendMessage("再问");
    await vi.waitFor(() => expect(host.streams).toHaveLength(1));
    expect(t.sentMessages().map((m) => m.content)).toEqual([...history(1, 4), "再问"]);
    expect(host.roundReads).toEqual([]);
  });
});
