import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { settle } from "../bridge/testing/fakeHost";
import { DEFAULT_MODEL_CONFIG } from "../stores/presets";
import { resetPageGlobals } from "../stores/testing/freshStores";
import type { ModelResponse, NewModelConfig } from "../stores/types";
import type { BridgeFunctions } from "./streamEngine";
import { pageWithFakeHost } from "./testing/pageWithFakeHost";

// The send flow and the engine's bridge path against a fake host that keeps the host's event
// contract (the real window cannot run under jsdom).

const sse = (content: string) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n`;

async function setup(
  models: Array<Partial<NewModelConfig>> = [{ name: "A" }, { name: "B" }],
  engineOptions: { loadBridge?: () => Promise<BridgeFunctions> } = {},
) {
  const { host, useSessionStore, useConfigStore, createStreamEngine } = await pageWithFakeHost();
  const { createSendFlow } = await import("./sendFlow");

  const ids = models.map((m) =>
    useConfigStore.getState().addConfig({
      ...DEFAULT_MODEL_CONFIG,
      baseUrl: "http://127.0.0.1:9/v1",
      model: "sim",
      apiKey: "sk-test",
      ...m,
    }),
  );
  const sessionId = useSessionStore.getState().createSession();
  let now = 0;
  const engine = createStreamEngine({ clock: () => now, ...engineOptions });
  let streamingRoundId: string | null = null;
  const flow = createSendFlow({
    engine,
    getStreamingRoundId: () => streamingRoundId,
    setStreamingRoundId: (id) => (streamingRoundId = id),
  });

  const session = () => useSessionStore.getState().sessions.find((s) => s.id === sessionId)!;
  const lastRound = () => session().rounds.at(-1)!;
  const response = (llmId: string, roundId = lastRound().id): ModelResponse =>
    session()
      .rounds.find((r) => r.id === roundId)!
      .responses.find((r) => r.llmId === llmId)!;

  /** Sends and waits until every stream of the round has subscribed and invoked stream_llm. */
  async function send(text: string) {
    const before = host.streams.length;
    let isDone = false;
    const sending = flow.sendMessage(text).then(() => (isDone = true));
    await vi.waitFor(() =>
      expect(host.streams.length).toBe(
        before + ids.filter((_, i) => models[i].enabled !== false).length,
      ),
    );
    return { sending, roundId: lastRound().id, isDone: () => isDone };
  }

  return {
    host,
    ids,
    flow,
    sessionId,
    useSessionStore,
    useConfigStore,
    engine,
    session,
    lastRound,
    response,
    send,
    setNow: (ms: number) => (now = ms),
    streamingRoundId: () => streamingRoundId,
  };
}

beforeEach(() => resetPageGlobals());
afterEach(() => resetPageGlobals());

describe("one round through the bridge", () => {
  it("fans out to every enabled model at once, subscribing before each command", async () => {
    const t = await setup();
    const [a, b] = t.ids;
    const { roundId } = await t.send("hello");
    expect(t.lastRound().responses.map((r) => r.llmId)).toEqual([a, b]);
    expect(t.streamingRoundId()).toBe(roundId);
    // Both requests are out before either answered, each after its own subscription.
    expect(t.host.log.filter((l) => l.startsWith("listen") || l.startsWith("stream_llm"))).toEqual([
      "listen:stream-pieces",
      "listen:stream-pieces",
      `stream_llm:${a}`,
      `stream_llm:${b}`,
    ]);
    const args = t.host.stream(a).args;
    expect(Object.keys(args)).toEqual(["url", "headers", "body", "roundId", "llmId", "pieces"]);
    expect(args).toMatchObject({
      url: "http://127.0.0.1:9/v1/chat/completions",
      headers: { "Content-Type": "application/json", Authorization: "Bearer sk-test" },
      roundId,
      llmId: a,
      pieces: "openai",
    });
    expect(JSON.parse(String(args.body))).toMatchObject({
      model: "sim",
      messages: [{ role: "user", content: "hello" }],
      stream: true,
    });
    expect(t.host.stream(a).key).toBe(`${roundId}-${a}`);
    expect(t.host.stream(b).key).toBe(`${roundId}-${b}`);
  });

  it("keeps interleaved streams apart and records each end", async () => {
    const t = await setup();
    const [a, b] = t.ids;
    const { sending, roundId, isDone } = await t.send("q");
    const sa = t.host.stream(a);
    const sb = t.host.stream(b);
    t.setNow(500);
    sa.chunk(sse("A1 "));
    sb.chunk(sse("B1 ").slice(0, 10));
    // Events of another round and of an unknown model reach no parser.
    t.host.emit({ roundId: "other-round", llmId: a, data: sse("X"), done: false, error: null });
    t.host.emit({ roundId, llmId: "other-model", data: sse("Y"), done: true, error: null });
    sb.chunk(sse("B1 ").slice(10));
    sa.chunk(sse("A2"));
    // The pieces of one task are recorded together, once it is over.
    await Promise.resolve();
    expect(t.response(a)).toMatchObject({ content: "A1 A2", status: "streaming", ttft: 500 });
    expect(t.response(b)).toMatchObject({ content: "B1 ", status: "streaming", ttft: 500 });

    t.setNow(1000);
    sa.end();
    await settle();
    expect(t.response(a)).toMatchObject({ status: "done", totalTime: 1000, avgTps: 1 });
    expect(isDone()).toBe(false);
    expect(t.streamingRoundId()).toBe(roundId);

    t.setNow(2000);
    sb.end();
    await sending;
    expect(t.response(b)).toMatchObject({ status: "done", totalTime: 2000, content: "B1 " });
    expect(t.streamingRoundId()).toBeNull();
    expect(t.host.listenerCount).toBe(0);
  });

  it("records the host's error text once the error form arrives; the other stream goes on", async () => {
    const t = await setup();
    const [a, b] = t.ids;
    const { sending } = await t.send("q");
    t.host.stream(a).chunk(sse("partial"));
    t.host.stream(a).fail("流传输错误: error decoding response body");
    await settle();
    expect(t.response(a)).toMatchObject({
      status: "error",
      error: "流传输错误: error decoding response body",
      content: "partial",
    });
    expect(t.response(b).status).toBe("pending");
    t.host.stream(b).chunk(sse("fine"));
    t.host.stream(b).end();
    await sending;
    expect(t.response(b)).toMatchObject({ status: "done", content: "fine" });
  });

  it("records a command failure that comes without an event", async () => {
    const t = await setup([{ name: "A" }]);
    const [a] = t.ids;
    vi.spyOn(t.host, "emit").mockImplementation(() => {}); // the error form got lost
    const { sending } = await t.send("q");
    t.host
      .stream(a)
      .fail("请求失败: error sending request for url (http://127.0.0.1:9/v1/chat/completions)");
    await sending;
    expect(t.response(a)).toMatchObject({
      status: "error",
      error: "请求失败: error sending request for url (http://127.0.0.1:9/v1/chat/completions)",
    });
  });

  it("an event with both error and done is an error; a done event's data is not parsed", async () => {
    const t = await setup();
    const [a, b] = t.ids;
    const { sending, roundId } = await t.send("q");
    t.host.emit({ roundId, llmId: a, data: sse("never"), done: true, error: "HTTP 500: x" });
    t.host.emit({ roundId, llmId: b, data: sse("never"), done: true, error: null });
    await sending;
    expect(t.response(a)).toMatchObject({ status: "error", error: "HTTP 500: x", content: "" });
    expect(t.response(b)).toMatchObject({ status: "done", content: "" });
  });

  it("closes a stream whose command answered but whose done event never came", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const t = await setup([{ name: "A" }]);
      const [a] = t.ids;
      const { sending } = await t.send("q");
      const s = t.host.stream(a);
      s.chunk(sse("text"));
      vi.spyOn(t.host, "emit").mockImplementation(() => {});
      s.end();
      await Promise.resolve();
      await vi.advanceTimersByTimeAsync(2500);
      await sending;
      expect(t.response(a)).toMatchObject({ status: "done", content: "text" });
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("stop", () => {
  it.each([
    { phase: "while subscribing", chunks: 0, invoked: false },
    { phase: "registered, before any text", chunks: 0, invoked: true },
    { phase: "while text streams", chunks: 2, invoked: true },
  ])("$phase: closes the response and nothing later changes it", async ({ chunks, invoked }) => {
    const t = await setup([{ name: "A" }]);
    const [a] = t.ids;
    let sending: Promise<unknown>;
    let roundId: string;
    if (invoked) {
      ({ sending, roundId } = await t.send("q"));
      for (let i = 0; i < chunks; i++) {
        t.setNow(100 * (i + 1));
        t.host.stream(a).chunk(sse("abcd"));
      }
    } else {
      t.host.holdListens = true;
      sending = t.flow.sendMessage("q");
      roundId = t.lastRound().id;
      await settle();
    }
    t.setNow(1000);
    t.flow.stopStreaming();
    expect(t.streamingRoundId()).toBeNull();
    const closed = t.response(a, roundId);
    if (chunks > 0) {
      expect(closed).toMatchObject({
        status: "done",
        content: "abcdabcd",
        totalTime: 1000,
        avgTps: 2,
      });
    } else {
      expect(closed).toMatchObject({ status: "error", error: "已停止", content: "" });
    }
    await sending;

    if (!invoked) {
      // The subscription completes after the stop: the host's stream is never started.
      t.host.releaseListens();
      await settle();
      expect(t.host.calls.some((c) => c.cmd === "stream_llm")).toBe(false);
    } else {
      await settle();
      expect(t.host.calls.filter((c) => c.cmd === "cancel_stream").map((c) => c.args.key)).toEqual([
        `${roundId}-${a}`,
      ]);
      // The host honours the cancel at the next body item and sends its done form; a command
      // failure after the stop changes nothing either.
      t.host.stream(a).chunk(sse("late"));
      t.host.emit({ roundId, llmId: a, data: sse("late"), done: false, error: null });
      t.host.emit({ roundId, llmId: a, data: "", done: false, error: "HTTP 500: late" });
      await settle();
    }
    expect(t.response(a, roundId)).toBe(closed);
    expect(t.host.listenerCount).toBe(0);
  });

  it("a stopped stream whose command still fails keeps its stopped state", async () => {
    const t = await setup([{ name: "A" }]);
    const [a] = t.ids;
    const { sending, roundId } = await t.send("q");
    t.flow.stopStreaming();
    // The host does not look at a cancel while it connects: the error comes anyway.
    t.host.stream(a).fail("HTTP 401: unauthorized");
    await sending;
    await settle();
    expect(t.response(a, roundId)).toMatchObject({ status: "error", error: "已停止" });
  });

  it("a new round right after a stop is not ended by the old round's streams", async () => {
    const t = await setup();
    const [a, b] = t.ids;
    const first = await t.send("one");
    t.host.stream(a).chunk(sse("old"));
    t.flow.stopStreaming();
    const second = await t.send("two");
    expect(t.streamingRoundId()).toBe(second.roundId);

    // The stopped round's host streams finish late.
    t.host.stream(a, first.roundId).chunk(sse("x"));
    t.host.stream(b, first.roundId).end();
    await first.sending;
    await settle();
    expect(t.streamingRoundId()).toBe(second.roundId);
    expect(t.response(a, first.roundId)).toMatchObject({
      status: "done",
      content: "old",
      stopped: true,
    });
    expect(t.response(b, first.roundId)).toMatchObject({
      status: "error",
      error: "已停止",
      stopped: true,
    });

    // Round one has only stopped answers: nothing of it is carried on.
    expect(JSON.parse(String(t.host.stream(b, second.roundId).args.body)).messages).toEqual([
      { role: "user", content: "two" },
    ]);
    t.host.stream(a, second.roundId).chunk(sse("new"));
    t.host.stream(a, second.roundId).end();
    t.host.stream(b, second.roundId).end();
    await second.sending;
    expect(t.streamingRoundId()).toBeNull();
    expect(t.response(a, second.roundId)).toMatchObject({ status: "done", content: "new" });
  });

  it("does nothing when no round runs", async () => {
    const t = await setup();
    t.flow.stopStreaming();
    expect(t.host.calls).toEqual([]);
  });
});

describe("bridge failures", () => {
  it("a failed subscription becomes the response's error", async () => {
    const t = await setup([{ name: "A" }]);
    t.host.listenFailure = "event.listen not allowed";
    await t.flow.sendMessage("q");
    expect(t.response(t.ids[0])).toMatchObject({
      status: "error",
      error: "event.listen not allowed",
    });
    expect(t.streamingRoundId()).toBeNull();
  });

  it("a bridge that cannot be loaded becomes the response's error", async () => {
    const t = await setup([{ name: "A" }], {
      loadBridge: () => Promise.reject(new Error("Failed to fetch dynamically imported module")),
    });
    await t.flow.sendMessage("q");
    expect(t.response(t.ids[0])).toMatchObject({
      status: "error",
      error: "Failed to fetch dynamically imported module",
    });
  });
});

describe("conversations", () => {
  it("sends each model the history of first completed answers and its system prompt", async () => {
    const t = await setup([
      { name: "A", systemPrompt: "own prompt" },
      { name: "B", systemPrompt: "" },
      { name: "C", systemPrompt: "" },
    ]);
    const [a, b, c] = t.ids;
    t.useConfigStore.getState().updateSettings({ globalSystemPrompt: "global prompt" });
    const round = async (text: string, outcomes: Record<string, "done" | "error">) => {
      const { sending } = await t.send(text);
      for (const [id, outcome] of Object.entries(outcomes)) {
        const s = t.host.stream(id);
        if (outcome === "done") {
          s.chunk(sse(`${text}:${id.slice(0, 4)}`));
          s.end();
        } else s.fail("HTTP 500: x");
      }
      await sending;
    };
    await round("r1", { [a]: "done", [b]: "error", [c]: "error" });
    await round("r2", { [a]: "error", [b]: "done", [c]: "error" });
    await round("r3", { [a]: "error", [b]: "error", [c]: "error" });
    // C was disabled after round 3: not asked any more, but the history is the same for all.
    t.useConfigStore.getState().toggleEnabled(c);
    t.useConfigStore.getState().updateConfig(b, { systemPrompt: "   " });
    const { roundId } = await (async () => {
      const sending = t.flow.sendMessage("r4");
      await vi.waitFor(() => expect(t.host.streams.length).toBe(11));
      return { sending, roundId: t.lastRound().id };
    })();
    expect(t.lastRound().responses.map((r) => r.llmId)).toEqual([a, b]);
    const history = [
      { role: "user", content: "r1" },
      { role: "assistant", content: `r1:${a.slice(0, 4)}` },
      { role: "user", content: "r2" },
      { role: "assistant", content: `r2:${b.slice(0, 4)}` },
      { role: "user", content: "r4" },
    ];
    const sent = (id: string) => JSON.parse(String(t.host.stream(id, roundId).args.body)).messages;
    expect(sent(a)).toEqual([{ role: "system", content: "own prompt" }, ...history]);
    expect(sent(b)).toEqual([{ role: "system", content: "   " }, ...history]);
  });

  it("uses the global prompt for a model without its own, and none when both are empty", async () => {
    const t = await setup([{ name: "A" }]);
    t.useConfigStore.getState().updateSettings({ globalSystemPrompt: "global" });
    const first = await t.send("x");
    expect(JSON.parse(String(t.host.stream(t.ids[0]).args.body)).messages[0]).toEqual({
      role: "system",
      content: "global",
    });
    t.host.stream(t.ids[0]).end();
    await first.sending;
    t.useConfigStore.getState().updateSettings({ globalSystemPrompt: "" });
    await t.send("y");
    expect(JSON.parse(String(t.host.stream(t.ids[0]).args.body)).messages).toEqual([
      { role: "user", content: "x" },
      { role: "assistant", content: "" },
      { role: "user", content: "y" },
    ]);
  });

  // A message is never dropped for want of a session: the composer has already let go of it.
  it.each([
    {
      name: "no current session",
      prepare: (t: Setup) => t.useSessionStore.getState().deleteSession(t.sessionId),
    },
    {
      name: "a current id that names no session",
      prepare: (t: Setup) => t.useSessionStore.setState({ currentSessionId: "gone" }),
    },
  ])("with $name, sending creates a session holding the message", async ({ prepare }) => {
    const t = await setup();
    prepare(t);
    const sending = t.flow.sendMessage("没有会话时发送");
    const { sessions, currentSessionId } = t.useSessionStore.getState();
    const created = sessions.find((s) => s.id === currentSessionId);
    expect(created?.rounds.map((r) => r.userMessage)).toEqual(["没有会话时发送"]);
    expect(created?.title).toBe("没有会话时发送");
    await vi.waitFor(() => expect(t.host.streams).toHaveLength(2));
    t.host.streams.forEach((stream) => stream.end());
    await sending;
  });

  it.each([
    {
      name: "no enabled model",
      prepare: (t: Setup) => t.ids.forEach((id) => t.useConfigStore.getState().toggleEnabled(id)),
    },
  ])("with $name nothing is stored or sent", async ({ prepare }) => {
    const t = await setup();
    prepare(t);
    const before = t.useSessionStore.getState().sessions;
    await t.flow.sendMessage("q");
    expect(t.useSessionStore.getState().sessions).toBe(before);
    expect(t.host.calls).toEqual([]);
    expect(t.streamingRoundId()).toBeNull();
  });
});

type Setup = Awaited<ReturnType<typeof setup>>;

describe("one model of a round", () => {
  it("a stop ends that stream only: the others go on and the round runs until they end", async () => {
    const t = await setup([{ name: "A" }, { name: "B" }, { name: "C" }]);
    const [a, b, c] = t.ids;
    const { sending, roundId, isDone } = await t.send("q");
    for (const id of t.ids) t.host.stream(id).chunk(sse("part"));
    t.setNow(500);
    t.flow.stopResponse(roundId, b);
    await settle();
    expect(t.host.calls.filter((x) => x.cmd === "cancel_stream").map((x) => x.args.key)).toEqual([
      `${roundId}-${b}`,
    ]);
    expect(t.response(b)).toMatchObject({ status: "done", content: "part", stopped: true });
    expect(t.streamingRoundId()).toBe(roundId);

    // The neighbours keep streaming and finish; the stopped one's late text is not heard.
    t.host.stream(a).chunk(sse("-more"));
    t.host.stream(b).chunk(sse("-late"));
    t.host.stream(c).chunk(sse("-more"));
    t.host.stream(a).end();
    t.host.stream(c).end();
    await sending;
    expect(isDone()).toBe(true);
    expect(t.streamingRoundId()).toBeNull();
    expect(t.response(a)).toMatchObject({ status: "done", content: "part-more" });
    expect(t.response(a).stopped).toBeUndefined();
    expect(t.response(b).content).toBe("part");
  });

  it("a retry asks the model again with the round's history and its settings as they are now", async () => {
    const t = await setup([{ name: "A" }, { name: "B" }]);
    const [a, b] = t.ids;
    const first = await t.send("one");
    t.host.stream(a).chunk(sse("A1"));
    t.host.stream(a).end();
    t.host.stream(b).fail("HTTP 429: slow down");
    await first.sending;
    const second = await t.send("two");
    t.host.stream(a).fail("HTTP 500: x");
    t.host.stream(b).fail("HTTP 429: slow down");
    await second.sending;
    t.useSessionStore.getState().chooseResponse(t.sessionId, second.roundId, b);

    t.useConfigStore.getState().updateConfig(b, { model: "sim-fast" });
    const retrying = t.flow.retryResponse(second.roundId, b);
    await vi.waitFor(() => expect(t.host.streams).toHaveLength(5));
    expect(t.response(b, second.roundId)).toMatchObject({ status: "pending", content: "" });
    expect(t.response(b, second.roundId).error).toBeUndefined();
    // The choice went with the answer it named.
    expect(t.lastRound().chosenLlmId).toBeUndefined();
    // The composer is not held by a retry.
    expect(t.streamingRoundId()).toBeNull();
    const body = JSON.parse(String(t.host.stream(b, second.roundId).args.body));
    expect(body.model).toBe("sim-fast");
    expect(body.messages).toEqual([
      { role: "user", content: "one" },
      { role: "assistant", content: "A1" },
      { role: "user", content: "two" },
    ]);
    t.host.stream(b, second.roundId).chunk(sse("B2"));
    t.host.stream(b, second.roundId).end();
    await retrying;
    expect(t.response(b, second.roundId)).toMatchObject({ status: "done", content: "B2" });
    expect(t.response(a, second.roundId)).toMatchObject({ status: "error" });
    expect(t.streamingRoundId()).toBeNull();
  });

  it("a retry of a stopped answer starts a new stream; a retry of a running one does nothing", async () => {
    const t = await setup([{ name: "A" }, { name: "B" }]);
    const [a, b] = t.ids;
    const { sending, roundId } = await t.send("q");
    await t.flow.retryResponse(roundId, a); // still running
    expect(t.host.streams).toHaveLength(2);

    t.host.stream(a).chunk(sse("cut"));
    t.flow.stopResponse(roundId, a);
    const retrying = t.flow.retryResponse(roundId, a);
    // The old command has not answered yet: the retry waits for it before it listens.
    await settle();
    expect(t.host.streams).toHaveLength(2);
    t.host.stream(a).chunk(sse("ignored")); // the host honours the cancel: done form
    await vi.waitFor(() => expect(t.host.streams).toHaveLength(3));
    t.host.stream(b).end();
    await sending;
    // The round's other answers are over, its retry is not: the round still runs.
    expect(t.streamingRoundId()).toBe(roundId);
    t.host.stream(a).chunk(sse("whole"));
    t.host.stream(a).end();
    await retrying;
    expect(t.response(a)).toMatchObject({ status: "done", content: "whole" });
    expect(t.response(a).stopped).toBeUndefined();
    expect(t.streamingRoundId()).toBeNull();
  });

  it("the chosen answer of a round is the next round's history, a stopped one included", async () => {
    const t = await setup([{ name: "A" }, { name: "B" }]);
    const [a, b] = t.ids;
    const first = await t.send("one");
    t.host.stream(a).chunk(sse("A-full"));
    t.host.stream(a).end();
    t.host.stream(b).chunk(sse("B-cut"));
    t.flow.stopResponse(first.roundId, b);
    await first.sending;
    t.useSessionStore.getState().chooseResponse(t.sessionId, first.roundId, b);
    const second = await t.send("two");
    expect(JSON.parse(String(t.host.stream(a, second.roundId).args.body)).messages).toEqual([
      { role: "user", content: "one" },
      { role: "assistant", content: "B-cut" },
      { role: "user", content: "two" },
    ]);
    t.flow.stopStreaming();
    await second.sending;
  });
});
