import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { settle } from "../../bridge/testing/fakeHost";
import { freshStores, resetPageGlobals } from "../testing/freshStores";
import { FakeHistoryHost } from "./testing/fakeHistoryHost";
import { RETRY_DELAY_MS } from "./historyWriter";
import { roundToWire } from "./wireRecords";

// The session store as a window on the host's history: it starts from the boot data, reads
// older rounds and other sessions when asked, and every change it makes reaches the host as ops,
// so what the host holds afterwards is what the page showed.

type Stores = Awaited<ReturnType<typeof freshStores>>;
let stores: Stores;
let host: FakeHistoryHost;
const state = () => stores.useSessionStore.getState();

async function start(): Promise<void> {
  window.__VELMORA_IPC__ = host;
  window.__VELMORA_BOOT__ = { history: host.boot() };
  stores = await freshStores();
}

/** Everything recorded has reached the host. */
async function written(): Promise<void> {
  await stores.flushPendingWrites();
}

beforeEach(() => {
  resetPageGlobals();
  host = new FakeHistoryHost();
});

afterEach(() => vi.useRealTimers());

describe("session store over the host's history", () => {
  it("starts from the sessions list and the open session's newest rounds", async () => {
    host.seedSession("long", 100);
    host.seedSession("other", 5);
    host.currentSessionId = "long";
    await start();
    expect(state().currentSessionId).toBe("long");
    const [other, long] = state().sessions;
    expect(other).toMatchObject({ id: "other", roundCount: 5, isLoaded: false, rounds: [] });
    expect(long).toMatchObject({ id: "long", roundCount: 100, hasEarlier: true, isLoaded: true });
    expect(long.rounds.map((r) => r.userMessage)).toEqual(
      Array.from({ length: 30 }, (_, i) => `问题 ${71 + i}`),
    );
    expect(long.rounds[0].responses[0].speedDots).toEqual([
      { color: "#4ade80" },
      { color: "#4ade80" },
    ]);
    expect(host.calls.filter((c) => c.cmd.startsWith("history_"))).toEqual([]);
  });

  it("settles answers left open by an earlier page and records that", async () => {
    host.seedSession("s", 2);
    host.session("s").rounds[1].responses[0] = {
      ...host.session("s").rounds[1].responses[0],
      status: "streaming",
      content: "半",
    };
    host.currentSessionId = "s";
    await start();
    expect(state().sessions[0].rounds[1].responses[0]).toMatchObject({
      status: "done",
      stopped: true,
      content: "半",
    });
    await written();
    expect(host.session("s").rounds[1].responses[0]).toMatchObject({
      status: "done",
      stopped: true,
    });
  });

  it("reads older rounds a page at a time in front of the held ones", async () => {
    host.seedSession("long", 70);
    host.currentSessionId = "long";
    await start();
    await state().loadEarlierRounds("long");
    let session = state().sessions[0];
    expect(session.rounds).toHaveLength(60);
    expect(session.rounds[0].userMessage).toBe("问题 11");
    expect(session.hasEarlier).toBe(true);
    await state().loadEarlierRounds("long");
    session = state().sessions[0];
    expect(session.rounds.map((r) => r.userMessage)).toEqual(
      Array.from({ length: 70 }, (_, i) => `问题 ${i + 1}`),
    );
    expect(session.hasEarlier).toBe(false);
    expect(session.isLoadingEarlier).toBeUndefined();
    expect(host.roundReads.map((r) => r.before)).toEqual(["long-r41", "long-r11"]);
    // Nothing more to read: no request.
    await state().loadEarlierRounds("long");
    expect(host.roundReads).toHaveLength(2);
  });

  it("lets go of older rounds back at the end, and reads them again when asked", async () => {
    host.seedSession("long", 70);
    host.currentSessionId = "long";
    await start();
    await state().loadEarlierRounds("long");
    state().releaseEarlierRounds("long", "long-r61");
    let session = state().sessions[0];
    expect(session.rounds.map((r) => r.userMessage)[0]).toBe("问题 61");
    expect(session).toMatchObject({ hasEarlier: true, roundCount: 70 });
    await state().loadEarlierRounds("long");
    session = state().sessions[0];
    expect(session.rounds[0].userMessage).toBe("问题 31");
    expect(host.roundReads.at(-1)!.before).toBe("long-r61");
  });

  it("reads back to a round asked for (a search hit)", async () => {
    host.seedSession("long", 200);
    host.seedSession("now", 1);
    host.currentSessionId = "now";
    await start();
    state().setCurrentSession("long");
    await state().loadRoundsFrom("long", 12);
    const session = state().sessions.find((s) => s.id === "long")!;
    expect(session.rounds[0].userMessage).toBe("问题 13");
    expect(session.rounds.at(-1)!.userMessage).toBe("问题 200");
  });

  it("reads a session when it is opened and lets go of the one left", async () => {
    host.seedSession("a", 3);
    host.seedSession("b", 4);
    host.currentSessionId = "b";
    await start();
    state().setCurrentSession("a");
    await settle();
    const [b, a] = state().sessions;
    expect(a.rounds.map((r) => r.userMessage)).toEqual(["问题 1", "问题 2", "问题 3"]);
    expect(a.isLoaded).toBe(true);
    expect(b).toMatchObject({ isLoaded: false, rounds: [], roundCount: 4 });
    await written();
    expect(host.currentSessionId).toBe("a");
  });

  it("keeps a round sent into a session while it is still being read", async () => {
    host.seedSession("a", 3);
    host.seedSession("b", 1);
    host.currentSessionId = "b";
    await start();
    state().setCurrentSession("a");
    const roundId = state().addRound("a", "读取中发送", ["m1"]);
    await settle();
    const a = state().sessions.find((x) => x.id === "a")!;
    expect(a.rounds.map((r) => r.userMessage)).toEqual([
      "问题 1",
      "问题 2",
      "问题 3",
      "读取中发送",
    ]);
    expect(a.roundCount).toBe(4);
    state().appendContent("a", roundId, "m1", "答", [], 1, 1);
    await written();
    expect(host.session("a").rounds.at(-1)!.responses[0].content).toBe("答");
  });

  it("records every change, so the host ends with what the page shows", async () => {
    host.seedSession("old", 40);
    host.currentSessionId = "old";
    await start();
    const s = state().createSession();
    const roundId = state().addRound(s, "量子纠缠是什么？", ["m1", "m2"], ["m2", "m1"]);
    state().updateResponse(s, roundId, "m1", { status: "pending", ttft: 0, headTime: 40 });
    const text = "量子纠缠是一种关联😀，\u2028跨越距离。";
    for (let i = 0; i < text.length; i += 3) {
      state().appendReasoning(s, roundId, "m2", "想", [{ color: "#1" }], 10, i);
      state().appendContent(s, roundId, "m1", text.slice(i, i + 3), [{ color: "#2" }], 20, i);
      state().updateResponse(s, roundId, "m1", { decodeTps: 33 + i });
    }
    state().finalizeResponse(s, roundId, "m1", 1200, 25, { gapP50: 4 });
    state().setResponseError(s, roundId, "m2", "HTTP 500: 错误");
    state().voteRound(s, roundId, { kind: "win", llmId: "m1" });
    state().chooseResponse(s, roundId, "m1");
    state().renameSession(s, "改名");
    state().addRun(s, {
      id: "run1",
      message: "测",
      startedAt: 5,
      options: { repetitions: 2, mode: "together", pauseMs: 0, warmup: false },
      models: [],
      status: "running",
      samples: [],
      texts: [],
    });
    state().setRunStatus(s, "run1", "done");
    state().deleteSession("old");
    await written();

    const page = state().sessions.find((x) => x.id === s)!;
    const stored = host.session(s);
    expect(stored.title).toBe("改名");
    expect(stored.rounds).toEqual(page.rounds.map(roundToWire));
    expect(stored.rounds[0].responses[0].content).toBe(text);
    expect(stored.runs.map((r) => r.status)).toEqual(["done"]);
    expect(host.sessions.map((x) => x.id)).toEqual([s]);
    expect(host.currentSessionId).toBe(s);
    // Text went in few batches: one per interval, not one per piece.
    const appends = host.batches.flat().filter((op) => op.op === "appendText");
    expect(appends.length).toBeLessThan(text.length / 3);
  });

  it("pieces that arrived together reach the host as the same text and dots", async () => {
    await start();
    const s = state().createSession();
    const roundId = state().addRound(s, "问", ["m1", "m2"]);
    const text = "一段😀回答，\u2028分几次到达。";
    for (let i = 0; i < text.length; i += 4) {
      state().appendPieces([
        {
          sessionId: s,
          roundId,
          llmId: "m1",
          content: text.slice(i, i + 4),
          newDots: [],
          currentTps: 9,
          totalTokens: i,
        },
        {
          sessionId: s,
          roundId,
          llmId: "m2",
          content: i === 0 ? "" : "答",
          reasoning: "想",
          newDots: [{ color: "#3" }],
          currentTps: 7,
          totalTokens: i,
        },
      ]);
    }
    await written();
    const page = state().sessions.find((x) => x.id === s)!;
    expect(host.session(s).rounds).toEqual(page.rounds.map(roundToWire));
    expect(host.session(s).rounds[0].responses[0].content).toBe(text);
    expect(page.rounds[0].responses[1].reasoning).toBe("想".repeat(Math.ceil(text.length / 4)));
  });

  it("moves an older local-storage copy of the history into the database once", async () => {
    host.seedSession("empty-start", 0);
    host.currentSessionId = "empty-start";
    const legacy = (id: string, rounds: number) => ({
      id,
      title: id,
      createdAt: 1,
      updatedAt: 1,
      rounds: Array.from({ length: rounds }, (_, i) => ({
        id: `${id}-${i}`,
        userMessage: `旧问题 ${i}`,
        timestamp: i,
        responses: [],
      })),
    });
    localStorage.setItem(
      "velmora-sessions",
      JSON.stringify({
        state: { sessions: [legacy("a", 2), legacy("b", 3)], currentSessionId: "b" },
        version: 0,
      }),
    );
    window.__VELMORA_IPC__ = host;
    window.__VELMORA_BOOT__ = { history: host.boot() };
    vi.resetModules();
    const { prepareHistoryStart } = await import("./historyStart");
    await prepareHistoryStart();
    const { useSessionStore } = await import("../useSessionStore");
    const moved = useSessionStore.getState();
    expect(moved.sessions.map((x) => [x.id, x.roundCount])).toEqual([
      ["a", 2],
      ["b", 3],
      ["empty-start", 0],
    ]);
    // The empty session of this start gives way to the one the user had open.
    expect(moved.currentSessionId).toBe("b");
    expect(moved.sessions[1].rounds.map((r) => r.userMessage)).toEqual([
      "旧问题 0",
      "旧问题 1",
      "旧问题 2",
    ]);
    expect(localStorage.getItem("velmora-sessions")).toBeNull();
    expect(host.calls.filter((c) => c.cmd === "history_import")).toHaveLength(1);
    // The list comes alone; no stored text is read to rebuild it.
    expect(host.calls.map((c) => c.cmd)).toContain("history_sessions");
    expect(host.calls.map((c) => c.cmd)).not.toContain("history_export");
    await import("../persistence/storageAdapter").then((m) => m.flushPendingWrites());
    expect(host.currentSessionId).toBe("b");
  });

  it("reads the sessions list again after an import merged sessions in", async () => {
    host.seedSession("s", 2);
    host.currentSessionId = "s";
    await start();
    // What an import adds: a new session, and a round more in the one held.
    host.seedSession("new", 3);
    await host.invoke("history_apply", {
      ops: [
        {
          op: "addRound",
          sessionId: "s",
          round: { id: "s-extra", userMessage: "导入的", timestamp: 9, responses: [] },
          updatedAt: 9,
        },
      ],
    });
    await state().reloadSessions();
    await settle();
    expect(state().sessions.map((x) => [x.id, x.roundCount])).toEqual([
      ["new", 3],
      ["s", 3],
    ]);
    expect(host.calls.map((c) => c.cmd)).not.toContain("history_export");
  });

  it("stores a run's samples and texts once when a taken batch is sent again", async () => {
    host.seedSession("s", 1, ["m1"]);
    host.currentSessionId = "s";
    await start();
    const sample = (repetition: number) => ({
      repetition,
      llmId: "m1",
      startedAt: repetition,
      status: "done" as const,
      ttft: 100,
      avgTps: 50,
      totalTime: 1000,
      outputTokens: 50,
      isEstimated: false,
    });
    const text = (repetition: number) => ({
      llmId: "m1",
      repetition,
      content: `第 ${repetition} 次`,
    });
    state().addRun("s", {
      id: "run",
      message: "测速",
      startedAt: 1,
      options: { repetitions: 3, mode: "together", pauseMs: 0, warmup: false, keepAllTexts: true },
      models: [],
      status: "running",
      samples: [],
      texts: [],
    });
    state().addRunSamples("s", "run", [sample(0)], [text(0)]);
    await written();
    // The host takes the next batch, but its answer is lost with the connection: sent again
    // (after RETRY_DELAY_MS) with what was recorded meanwhile.
    host.lostAnswer = "与主机的连接已断开，请刷新页面 (TypeError: network error)";
    state().addRunSamples("s", "run", [sample(1)], [text(1)]);
    await vi.waitFor(() => expect(host.batches).toHaveLength(2));
    await settle();
    host.lostAnswer = null;
    state().addRunSamples("s", "run", [sample(2)], [text(2)]);
    await vi.waitFor(() => expect(host.batches).toHaveLength(3), {
      timeout: RETRY_DELAY_MS + 2000,
    });
    await written();
    expect(state().storageWarnings["velmora-sessions"]).toBeUndefined();
    const stored = host.session("s").runs[0];
    expect(stored.samples.map((s) => s.repetition)).toEqual([0, 1, 2]);
    expect(stored.texts.map((t) => t.content)).toEqual(["第 0 次", "第 1 次", "第 2 次"]);
  });

  it("shows the warning while the host refuses, then stores everything it kept", async () => {
    vi.useFakeTimers();
    host.seedSession("s", 1, ["m1"]);
    host.currentSessionId = "s";
    await start();
    const roundId = state().addRound("s", "第二问", ["m1"]);
    host.applyFailure = "保存失败：磁盘已满 (commit: database or disk is full)";
    state().appendContent("s", roundId, "m1", "一二三", [], 5, 1);
    await vi.advanceTimersByTimeAsync(0);
    expect(state().storageWarnings["velmora-sessions"]).toBe(
      "保存失败：磁盘已满。最新的更改只保存在内存中。",
    );
    state().appendContent("s", roundId, "m1", "四五", [], 5, 2);
    state().finalizeResponse("s", roundId, "m1", 100, 20);
    host.applyFailure = null;
    await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS);
    await vi.advanceTimersByTimeAsync(0);
    expect(state().storageWarnings["velmora-sessions"]).toBeUndefined();
    expect(host.session("s").rounds[1].responses[0]).toMatchObject({
      content: "一二三四五",
      status: "done",
    });
  });
});
