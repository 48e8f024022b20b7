import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_MODEL_CONFIG } from "../stores/presets";
import { resetPageGlobals } from "../stores/testing/freshStores";
import { pageWithFakeHost } from "./testing/pageWithFakeHost";

// Blind mode at send time: the letters are drawn per round, the requests keep the list's order.

async function setup(isBlindMode: boolean | undefined) {
  const { host, useSessionStore, useConfigStore, createStreamEngine } = await pageWithFakeHost();
  const { createSendFlow } = await import("./sendFlow");
  const ids = ["A", "B", "C", "D"].map((name) =>
    useConfigStore.getState().addConfig({
      ...DEFAULT_MODEL_CONFIG,
      name,
      baseUrl: "http://127.0.0.1:9/v1",
      model: "sim",
    }),
  );
  if (isBlindMode !== undefined) useConfigStore.getState().updateSettings({ isBlindMode });
  useSessionStore.getState().createSession();
  const flow = createSendFlow({
    engine: createStreamEngine({ clock: () => 0 }),
    getStreamingRoundId: () => null,
    setStreamingRoundId: () => undefined,
  });
  async function send(text: string) {
    const before = host.streams.length;
    void flow.sendMessage(text);
    await vi.waitFor(() => expect(host.streams.length).toBe(before + ids.length));
    return useSessionStore.getState().sessions[0].rounds.at(-1)!;
  }
  const requested = () =>
    host.log.filter((l) => l.startsWith("stream_llm:")).map((l) => l.slice(11));
  return { ids, send, requested };
}

beforeEach(() => resetPageGlobals());
afterEach(() => {
  resetPageGlobals();
  vi.restoreAllMocks();
});

describe("blind rounds at send time", () => {
  it.each([undefined, false])(
    "a round sent with blind mode %s has no letter order",
    async (mode) => {
      const t = await setup(mode);
      const round = await t.send("hi");
      expect(round.blindOrder).toBeUndefined();
    },
  );

  it("stores the drawn order with the round and still asks the models in list order", async () => {
    // Each draw picks index 0 of the remaining prefix: A B C D becomes B C D A.
    vi.spyOn(Math, "random").mockReturnValue(0);
    const t = await setup(true);
    const round = await t.send("hi");
    const [a, b, c, d] = t.ids;
    expect(new Set(t.ids).size).toBe(4);
    expect(round.responses.map((r) => r.llmId)).toEqual([a, b, c, d]);
    expect(t.requested()).toEqual([a, b, c, d]);
    expect(round.blindOrder).toEqual([b, c, d, a]);
  });
});
