import { describe, expect, it, vi } from "vitest";
import { type HostStream, settle } from "../bridge/testing/fakeHost";
import { DEFAULT_MODEL_CONFIG } from "../stores/presets";
import type { NewModelConfig, RunOptions } from "../stores/types";
import { pageWithFakeHost } from "./testing/pageWithFakeHost";

// The run flow through the real engine and parser, against a fake host that keeps the host's
// event contract (the real window cannot run under jsdom).

const sse = (content: string) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n`;

async function setup(models: Array<Partial<NewModelConfig>> = [{ name: "A" }, { name: "B" }]) {
  const { host, useSessionStore, useConfigStore, createStreamEngine } = await pageWithFakeHost();
  const { createRunFlow } = await import("./runFlow");

  const ids = models.map((m) =>
    useConfigStore.getState().addConfig({
      ...DEFAULT_MODEL_CONFIG,
      baseUrl: "http://127.0.0.1:9/v1",
      model: "sim",
      apiKey: "sk-secret",
      ...m,
    }),
  );
  const sessionId = useSessionStore.getState().createSession();
  const running: Array<string | null> = [];
  const pauses: number[] = [];
  const flow = createRunFlow({
    createEngine: (options) => createStreamEngine({ ...options, clock: () => 0 }),
    onRunningChange: (id) => running.push(id),
    wait: async (ms) => {
      pauses.push(ms);
    },
  });
  const session = () => useSessionStore.getState().sessions.find((s) => s.id === sessionId)!;
  const run = () => session().runs!.at(-1)!;

  /** Waits until `count` host streams in all were asked for. */
  async function streamsAsked(count: number): Promise<HostStream[]> {
    await vi.waitFor(() => expect(host.streams.length).toBe(count));
    return host.streams.slice();
  }

  /** Answers a host stream: first text at `ttft`, the rest at `end − 50`, the end at `end`. */
  function answer(stream: HostStream, ttft: number, end: number, text = "第一段回答") {
    stream.at(ttft, ttft - 10).chunk(sse(text));
    stream.at(end - 50).chunk(sse("第二段文字内容"));
    stream.at(end).end();
  }

  return { host, ids, flow, session, run, running, pauses, streamsAsked, answer };
}

const OPTIONS: RunOptions = { repetitions: 2, mode: "together", pauseMs: 500, warmup: true };

describe("run flow", () => {
  it("repeats per model outside the conversation and records every repetition's figures", async () => {
    const t = await setup();
    const done = t.flow.startRun("你好", OPTIONS);
    for (let repetition = 0; repetition < 3; repetition++) {
      const streams = await t.streamsAsked(2 * (repetition + 1));
      // All models of a repetition are asked before either answers.
      const [a, b] = streams.slice(-2);
      t.answer(a, 200 + repetition, 1200, `回答${repetition}`);
      t.answer(b, 900, 3000);
    }
    await done;

    const run = t.run();
    expect(t.session().rounds).toEqual([]);
    expect(run.status).toBe("done");
    expect(run.samples.map((s) => [s.repetition, s.llmId])).toEqual([
      [0, t.ids[0]],
      [0, t.ids[1]],
      [1, t.ids[0]],
      [1, t.ids[1]],
      [2, t.ids[0]],
      [2, t.ids[1]],
    ]);
    expect(run.samples.filter((s) => s.llmId === t.ids[0]).map((s) => s.ttft)).toEqual([
      200, 201, 202,
    ]);
    expect(run.samples.every((s) => s.status === "done")).toBe(true);
    expect(run.samples[1]).toMatchObject({ ttft: 900, answerTtft: 900, totalTime: 3000 });
    // Only the first repetition's texts are kept.
    expect(run.texts.find((x) => x.llmId === t.ids[0])?.content).toContain("回答0");
    expect(run.models.map((m) => m.host)).toEqual(["127.0.0.1:9", "127.0.0.1:9"]);
    expect(JSON.stringify(run)).not.toContain("sk-secret");
    expect(t.pauses).toEqual([500, 500]);
    expect(t.running).toEqual([run.id, null]);
    // Repetitions are no cards: none keeps a token timeline.
    const { timelineOf } = await import("./tokenTimelines");
    for (const stream of t.host.streams) {
      expect(timelineOf(String(stream.args.roundId), String(stream.args.llmId))).toBeUndefined();
    }
  });

  it("asks one model after the other when told to", async () => {
    const t = await setup();
    const done = t.flow.startRun("你好", { ...OPTIONS, mode: "oneByOne", warmup: false });
    for (let repetition = 1; repetition <= 2; repetition++) {
      const [first] = (await t.streamsAsked(2 * repetition - 1)).slice(-1);
      await settle();
      expect(t.host.streams.length).toBe(2 * repetition - 1);
      t.answer(first, 300, 1000);
      const [second] = (await t.streamsAsked(2 * repetition)).slice(-1);
      expect(second.args.llmId).toBe(t.ids[1]);
      t.answer(second, 400, 1100);
    }
    await done;
    expect(t.run().samples).toHaveLength(4);
  });

  it("records a failed repetition as an error with its text", async () => {
    const t = await setup([{ name: "A" }]);
    const done = t.flow.startRun("你好", { ...OPTIONS, warmup: false, repetitions: 2 });
    const [first] = await t.streamsAsked(1);
    first.fail("HTTP 500: boom");
    const [, second] = await t.streamsAsked(2);
    t.answer(second, 300, 1000);
    await done;
    expect(t.run().samples.map((s) => [s.status, s.error])).toEqual([
      ["error", "HTTP 500: boom"],
      ["done", undefined],
    ]);
  });

  it("stops at once: the repetition under way is dropped and the host told", async () => {
    const t = await setup();
    const done = t.flow.startRun("你好", { ...OPTIONS, warmup: false, repetitions: 5 });
    const [a, b] = await t.streamsAsked(2);
    t.answer(a, 200, 1000);
    t.answer(b, 200, 1000);
    const [c, d] = (await t.streamsAsked(4)).slice(-2);
    c.at(150).chunk(sse("一半"));
    t.flow.stopRun();
    expect(t.run().status).toBe("stopped");
    expect(t.running.at(-1)).toBeNull();
    await done;
    await settle();
    expect(t.run().samples.map((s) => s.repetition)).toEqual([1, 1]);
    expect(t.host.cancelled).toContain(c.key);
    expect(t.host.streams).toHaveLength(4);
    d.end();
    expect(t.run().status).toBe("stopped");
  });

  it("keeps every repetition's texts when asked, each with its repetition", async () => {
    const t = await setup([{ name: "A" }]);
    const done = t.flow.startRun("你好", { ...OPTIONS, keepAllTexts: true });
    for (let repetition = 0; repetition < 3; repetition++) {
      const [stream] = (await t.streamsAsked(repetition + 1)).slice(-1);
      t.answer(stream, 200, 1000, `回答${repetition}`);
    }
    await done;
    expect(t.run().texts.map((x) => [x.repetition, x.content.slice(0, 3)])).toEqual([
      [0, "回答0"],
      [1, "回答1"],
      [2, "回答2"],
    ]);
  });

  it("keeps the model's prices and each repetition's input count or its estimate", async () => {
    const price = { inputPerMillion: 2, outputPerMillion: 8, currency: "USD" };
    const t = await setup([{ name: "A", price, systemPrompt: "简短回答。" }]);
    const done = t.flow.startRun("你好世界", { ...OPTIONS, warmup: false });
    const [first] = await t.streamsAsked(1);
    t.answer(first, 200, 1000);
    const [, second] = await t.streamsAsked(2);
    second.at(200, 190).chunk(sse("回答"));
    second
      .at(300)
      .chunk(
        `data: ${JSON.stringify({ choices: [], usage: { prompt_tokens: 31, completion_tokens: 7 } })}\n`,
      );
    second.at(400).end();
    await done;
    const run = t.run();
    expect(run.models[0].price).toEqual(price);
    // "简短回答。" and "你好世界": 9 UTF-16 units, about 2 tokens.
    expect(run.samples.map((s) => [s.inputTokens, s.isInputEstimated])).toEqual([
      [2, true],
      [31, false],
    ]);
  });
});
