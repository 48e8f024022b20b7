import { describe, expect, it, vi } from "vitest";
import { settle } from "../bridge/testing/fakeHost";
import { DEFAULT_MODEL_CONFIG } from "../stores/presets";
import { pageWithFakeHost } from "./testing/pageWithFakeHost";

// The engine takes a host-run stream's figures from the times its events carry, never from the
// page's clock; an error event inside a 2xx stream fails the answer and stops the host's stream.

const sse = (delta: Record<string, unknown>) =>
  `data: ${JSON.stringify({ choices: [{ delta }] })}\n`;

async function setup() {
  const { host, useSessionStore, useConfigStore, createStreamEngine } = await pageWithFakeHost();
  const llmId = useConfigStore.getState().addConfig({
    ...DEFAULT_MODEL_CONFIG,
    name: "A",
    baseUrl: "http://127.0.0.1:9/v1",
    model: "sim",
  });
  const sessionId = useSessionStore.getState().createSession();
  const roundId = useSessionStore.getState().addRound(sessionId, "你好", [llmId]);
  // The page's clock runs far ahead of the host's times: any figure taken from it would show.
  let pageNow = 0;
  const engine = createStreamEngine({ clock: () => pageNow });
  const config = useConfigStore.getState().configs.find((c) => c.id === llmId)!;
  const over = engine.stream({
    config,
    messages: [{ role: "user", content: "你好" }],
    sessionId,
    roundId,
  });
  await vi.waitFor(() => expect(host.streams.length).toBe(1));
  const response = () =>
    useSessionStore.getState().sessions[0].rounds[0].responses.find((r) => r.llmId === llmId)!;
  const { timelineOf } = await import("./tokenTimelines");
  return {
    host,
    stream: host.streams[0],
    over,
    response,
    movePage: (ms: number) => (pageNow = ms),
    timeline: () => timelineOf(roundId, llmId),
  };
}

/** A provider's error event inside a 2xx stream. */
const overloaded = `data: ${JSON.stringify({ error: { message: "overloaded" } })}`;

/** The answer failed at `overloaded` keeping the text "部分" before it, and the host's stream stopped. */
async function expectOverloadedAfterItsPart(page: Awaited<ReturnType<typeof setup>>) {
  await page.over;
  await settle();
  expect(page.response()).toMatchObject({
    status: "error",
    content: "部分",
    error: "服务商错误: overloaded",
  });
  expect(page.host.cancelled.has(page.stream.key)).toBe(true);
}

describe("host times", () => {
  it("every figure comes from the events' times", async () => {
    const { stream, over, response, movePage } = await setup();
    const piece = "一二三四五六七八"; // 2 estimated tokens
    movePage(5_000);
    stream.at(210.4, 3.2).chunk(sse({ reasoning_content: piece }));
    movePage(9_000);
    stream.at(410.6).chunk(sse({ content: piece }));
    stream.at(610.6).chunk(sse({ content: piece }));
    stream
      .at(612)
      .chunk(`data: ${JSON.stringify({ choices: [], usage: { completion_tokens: 12 } })}\n`);
    movePage(20_000);
    stream.at(700).end();
    await over;
    expect(response()).toMatchObject({
      status: "done",
      headTime: 3,
      ttft: 210,
      answerTtft: 411,
      thinkingTime: 201,
      reasoning: piece,
      content: piece + piece,
      outputTokens: 12,
      totalTime: 700,
      avgTps: 17, // 12 tokens over 0.7 s
      decodeTps: 20, // 12 * 4/6 = 8 tokens over 400.2 ms
      longestGap: 200,
    });
  });

  it("keeps each piece's host time and the tokens so far for the card's timeline", async () => {
    const { stream, over, timeline, movePage } = await setup();
    movePage(5_000);
    stream.at(210.4).chunk(sse({ reasoning_content: "一二三四" }));
    // Two pieces of one network chunk share their time: one point.
    stream.at(410.6).chunk(sse({ content: "五六" }) + sse({ content: "七八" }));
    stream.at(700).end();
    await over;
    expect(timeline()).toEqual({
      times: [210.4, 410.6],
      tokens: [1, 2],
      kinds: ["reasoning", "answer"],
      isCut: false,
    });
  });

  it("an error event inside the stream fails the answer, keeps its text, stops the host", async () => {
    const page = await setup();
    page.stream.at(100).chunk(sse({ content: "部分" }));
    page.stream.at(150).chunk(`${overloaded}\n`);
    await expectOverloadedAfterItsPart(page);
  });

  it("text before a failure inside the first speed window still earns its dots", async () => {
    const { stream, over, response } = await setup();
    const text = "一二三四五六七八九十".repeat(4); // 40 units: 10 estimated tokens
    stream.at(100).chunk(sse({ content: text }));
    stream.at(150).chunk(`${overloaded}\n`);
    await over;
    await settle();
    // 3 tokens per dot by default: 10 tokens earn 3 dots, coloured by the only speed known.
    expect(response()).toMatchObject({ status: "error", content: text });
    expect(response().speedDots).toHaveLength(3);
  });
});

// What the real host delivers: one record per stream and delivery, its chunks in order, then
// its end when it came in the same delivery.
describe("packed records", () => {
  const record = (
    stream: { args: Record<string, unknown> },
    chunks: Array<number | string[]>,
    end: { done?: boolean; error?: string | null; atMs: number },
  ) => ({
    roundId: String(stream.args.roundId),
    llmId: String(stream.args.llmId),
    headMs: 2.6,
    lines: chunks.length / 2,
    chunks,
    done: end.done ?? false,
    error: end.error ?? null,
    atMs: end.atMs,
  });

  it("asks the host for pieces in the model's dialect", async () => {
    const { stream } = await setup();
    expect(stream.args.pieces).toBe("openai");
  });

  it("records every chunk's pieces in order at its own time, then the end", async () => {
    const { host, stream, over, response, timeline, movePage } = await setup();
    const usage = `data: ${JSON.stringify({ choices: [], usage: { completion_tokens: 9 } })}`;
    movePage(50_000);
    host.emit(
      record(
        stream,
        [100.5, [], 200.25, ["r想一想"], 400, ["a一二三四", "a五六"], 650, [`l${usage}`]],
        { done: true, atMs: 700 },
      ),
    );
    await over;
    expect(response()).toMatchObject({
      status: "done",
      headTime: 3,
      ttft: 200,
      answerTtft: 400,
      reasoning: "想一想",
      content: "一二三四五六",
      outputTokens: 9,
      totalTime: 700,
    });
    // The two pieces of one chunk share its time: one point.
    expect(timeline()?.times).toEqual([200.25, 400]);
  });

  it("an error line inside a record ends the answer there and stops the host", async () => {
    const page = await setup();
    page.host.emit(
      record(page.stream, [100, ["a部分"], 150, [`l${overloaded}`, "a不再读"], 160, ["a也不读"]], {
        atMs: 160,
      }),
    );
    await expectOverloadedAfterItsPart(page);
  });

  it("a failed stream's record gives its pieces, then its error", async () => {
    const { host, stream, over, response } = await setup();
    host.emit(record(stream, [100, ["a已经收到"]], { error: "连接中断", atMs: 300 }));
    await over;
    expect(response()).toMatchObject({ status: "error", content: "已经收到", error: "连接中断" });
  });
});
