import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HistoryOp } from "./historyOps";
import { HistoryWriter, RETRY_DELAY_MS, TEXT_INTERVAL_MS, type TextPiece } from "./historyWriter";

// The op writer: what goes to the host in which batch, when, and what happens when the host
// refuses a batch.

interface Sent {
  ops: HistoryOp[];
  answer(failure?: string): void;
}

let sent: Sent[];
let outcomes: string[];
let writer: HistoryWriter;

beforeEach(() => {
  vi.useFakeTimers();
  sent = [];
  outcomes = [];
  writer = new HistoryWriter(
    (ops) =>
      new Promise<void>((resolve, reject) =>
        sent.push({ ops, answer: (failure) => (failure ? reject(failure) : resolve()) }),
      ),
    {
      onSuccess: () => outcomes.push("ok"),
      onFailure: (reason) => outcomes.push(`failed: ${String(reason)}`),
    },
  );
});

afterEach(() => vi.useRealTimers());

const piece = (llmId: string, at: number, content: string, extra: Partial<TextPiece> = {}) => ({
  sessionId: "s",
  roundId: "r",
  llmId,
  at: { content: at, reasoning: 0 },
  content,
  currentTps: at,
  totalTokens: at + content.length,
  ...extra,
});

async function answerLast(failure?: string): Promise<void> {
  sent[sent.length - 1].answer(failure);
  await vi.advanceTimersByTimeAsync(0);
}

describe("HistoryWriter", () => {
  it("sends an answer's streamed text once per interval, as one appendText with its figures", async () => {
    writer.recordText(piece("a", 0, "你好", { dots: [{ color: "#1" }, { color: "#1" }] }));
    writer.recordText(piece("b", 0, "x"));
    writer.recordText(
      piece("a", 2, "，世界", { dots: [{ color: "#2" }], decodeTps: 40, figures: { ttft: 120 } }),
    );
    await vi.advanceTimersByTimeAsync(TEXT_INTERVAL_MS - 1);
    expect(sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent.map((s) => s.ops)).toEqual([
      [
        {
          op: "appendText",
          sessionId: "s",
          roundId: "r",
          llmId: "a",
          at: { content: 0, reasoning: 0 },
          content: "你好，世界",
          dotRuns: [
            ["#1", 2],
            ["#2", 1],
          ],
          currentTps: 2,
          totalTokens: 5,
          decodeTps: 40,
        },
        { op: "updateResponse", sessionId: "s", roundId: "r", llmId: "a", fields: { ttft: 120 } },
        {
          op: "appendText",
          sessionId: "s",
          roundId: "r",
          llmId: "b",
          at: { content: 0, reasoning: 0 },
          content: "x",
          currentTps: 0,
          totalTokens: 1,
        },
      ],
    ]);
  });

  it("sends a change at the next turn with the text waiting before it, in order", async () => {
    writer.recordText(piece("a", 0, "尾"));
    writer.record({
      op: "finalizeResponse",
      sessionId: "s",
      roundId: "r",
      llmId: "a",
      totalTime: 900,
      avgTps: 30,
    });
    // Text after the end of its answer is a new op, never folded into one before the change.
    writer.recordText(piece("a", 1, "后"));
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toHaveLength(1);
    expect(sent[0].ops.map((op) => [op.op, "content" in op ? op.content : null])).toEqual([
      ["appendText", "尾"],
      ["finalizeResponse", null],
      ["appendText", "后"],
    ]);
  });

  it("keeps one batch in flight; what comes meanwhile follows in the next", async () => {
    writer.record({ op: "renameSession", sessionId: "s", title: "一" });
    await vi.advanceTimersByTimeAsync(0);
    writer.record({ op: "renameSession", sessionId: "s", title: "二" });
    writer.recordText(piece("a", 0, "文"));
    await vi.advanceTimersByTimeAsync(TEXT_INTERVAL_MS * 3);
    expect(sent).toHaveLength(1);
    await answerLast();
    expect(sent).toHaveLength(2);
    expect(sent[1].ops.map((op) => op.op)).toEqual(["renameSession", "appendText"]);
    expect(outcomes).toEqual(["ok"]);
  });

  it("keeps a refused batch and sends it again after the retry delay, before newer changes", async () => {
    writer.recordText(piece("a", 0, "第一段"));
    writer.flush();
    await answerLast("保存失败：磁盘已满 (commit: database or disk is full)");
    expect(outcomes).toEqual(["failed: 保存失败：磁盘已满 (commit: database or disk is full)"]);
    writer.recordText(piece("a", 3, "第二段"));
    writer.record({ op: "markStopped", sessionId: "s", roundId: "r", llmId: "a" });
    await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS - 1);
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toHaveLength(2);
    expect(sent[1].ops.map((op) => [op.op, "content" in op ? op.content : null])).toEqual([
      ["appendText", "第一段"],
      ["appendText", "第二段"],
      ["markStopped", null],
    ]);
    // The second answer from the host clears the warning; nothing waits any more.
    const idle = writer.whenIdle();
    await answerLast();
    await idle;
    expect(outcomes.at(-1)).toBe("ok");
    expect(writer.isIdle()).toBe(true);
    expect(writer.hasRefused()).toBe(false);
  });

  it("keeps retrying while the host refuses, losing nothing", async () => {
    writer.record({ op: "deleteSession", sessionId: "s" });
    await vi.advanceTimersByTimeAsync(0);
    for (let attempt = 0; attempt < 3; attempt++) {
      await answerLast("保存失败：只读 (readonly)");
      await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS);
    }
    expect(sent).toHaveLength(4);
    expect(sent.every((s) => s.ops.length === 1 && s.ops[0].op === "deleteSession")).toBe(true);
    expect(writer.hasRefused()).toBe(false); // the fourth attempt is on its way
    await answerLast("保存失败：只读 (readonly)");
    expect(writer.hasRefused()).toBe(true);
  });

  it("flush sends waiting text at once and whenIdle resolves when the host took it", async () => {
    writer.recordText(piece("a", 0, "半句"));
    let isIdle = false;
    void writer.whenIdle().then(() => (isIdle = true));
    writer.flush();
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(isIdle).toBe(false);
    await answerLast();
    expect(isIdle).toBe(true);
  });

  describe("flush beside a batch still in flight (the page goes while the host is slow)", () => {
    /** The host's rule for streamed text: it takes only what lies beyond what it has. */
    function applyText(stored: Map<string, string>, ops: HistoryOp[]): void {
      for (const op of ops) {
        if (op.op !== "appendText" || op.content === undefined) continue;
        const before = stored.get(op.llmId) ?? "";
        if (op.at.content > before.length) throw new Error("text does not follow the stored text");
        stored.set(op.llmId, before + op.content.slice(before.length - op.at.content));
      }
    }

    it("sends the waiting text at once, and both batches applied give the text once", async () => {
      writer.recordText(piece("a", 0, "八个字的开头。"));
      await vi.advanceTimersByTimeAsync(TEXT_INTERVAL_MS);
      expect(sent).toHaveLength(1); // unanswered: the host is busy
      writer.recordText(piece("a", 7, "然后又来了十几个字，"));
      writer.recordText(piece("a", 17, "都已显示在卡片上。"));
      writer.record({ op: "markStopped", sessionId: "s", roundId: "r", llmId: "a" });
      writer.flush();
      expect(sent).toHaveLength(2);
      expect(
        sent[1].ops.map((op) => [op.op, op.op === "appendText" ? op.at.content : null]),
      ).toEqual([
        ["appendText", 7],
        ["markStopped", null],
      ]);
      const whole = "八个字的开头。然后又来了十几个字，都已显示在卡片上。";
      // In the order sent, and the later batch once more (sent again after a lost answer).
      for (const order of [
        [0, 1],
        [0, 1, 1],
        [0, 0, 1],
      ]) {
        const stored = new Map<string, string>();
        for (const index of order) applyText(stored, sent[index].ops);
        expect(stored.get("a")).toBe(whole);
      }
      let isIdle = false;
      void writer.whenIdle().then(() => (isIdle = true));
      sent[0].answer();
      await vi.advanceTimersByTimeAsync(0);
      expect(isIdle).toBe(false);
      expect(outcomes).toEqual([]);
      await answerLast();
      expect(isIdle).toBe(true);
      expect(outcomes).toEqual(["ok"]);
      await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS);
      expect(sent).toHaveLength(2);
    });

    it("sends a refused batch again with every batch sent after it, in order", async () => {
      writer.record({ op: "renameSession", sessionId: "s", title: "一" });
      await vi.advanceTimersByTimeAsync(0);
      writer.record({ op: "renameSession", sessionId: "s", title: "二" });
      writer.flush();
      expect(sent).toHaveLength(2);
      sent[0].answer("保存失败：磁盘已满 (commit: database or disk is full)");
      await answerLast();
      expect(outcomes).toEqual(["failed: 保存失败：磁盘已满 (commit: database or disk is full)"]);
      expect(writer.hasRefused()).toBe(true);
      writer.record({ op: "renameSession", sessionId: "s", title: "三" });
      await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS);
      expect(sent).toHaveLength(3);
      expect(sent[2].ops.map((op) => ("title" in op ? op.title : op.op))).toEqual([
        "一",
        "二",
        "三",
      ]);
    });

    it("cuts what goes at flush to the keepalive room; the rest follows on from it", async () => {
      const room = 1200;
      writer = new HistoryWriter(
        (ops) =>
          new Promise<void>((resolve, reject) =>
            sent.push({ ops, answer: (failure) => (failure ? reject(failure) : resolve()) }),
          ),
        { onSuccess: () => outcomes.push("ok"), onFailure: () => outcomes.push("failed") },
        undefined,
        room,
      );
      writer.recordText(piece("a", 0, "起"));
      await vi.advanceTimersByTimeAsync(TEXT_INTERVAL_MS);
      const long = "长文😀".repeat(400);
      writer.recordText(piece("a", 1, long));
      writer.record({ op: "markStopped", sessionId: "s", roundId: "r", llmId: "a" });
      writer.flush();
      expect(sent).toHaveLength(2);
      const bytes = (ops: HistoryOp[]) => new TextEncoder().encode(JSON.stringify(ops)).length;
      expect(bytes(sent[0].ops) + bytes(sent[1].ops) + 2 * 256).toBeLessThanOrEqual(room);
      const head = sent[1].ops;
      expect(head.map((op) => op.op)).toEqual(["appendText"]);
      const cut = head[0].op === "appendText" ? (head[0].content ?? "") : "";
      expect(cut.length).toBeGreaterThan(0);
      expect(long.startsWith(cut)).toBe(true);
      expect(cut.at(-1)).not.toBe("\ud83d"); // never half of a pair
      // The page stayed (the tab was only hidden): the rest goes once the host answered.
      sent[0].answer();
      await answerLast();
      await vi.advanceTimersByTimeAsync(0);
      expect(sent).toHaveLength(3);
      expect(sent[2].ops.at(-1)?.op).toBe("markStopped");
      const stored = new Map<string, string>();
      for (const batch of sent) applyText(stored, batch.ops);
      expect(stored.get("a")).toBe("起" + long);

      // A change too large for any room goes whole, as a plain request, rather than waiting
      // with nothing to send it.
      await answerLast();
      writer.record({
        op: "addRound",
        sessionId: "s",
        round: { id: "r2", userMessage: "问".repeat(2000), timestamp: 1, responses: [] },
        updatedAt: 1,
      });
      writer.flush();
      expect(sent).toHaveLength(4);
      expect(sent[3].ops.map((op) => op.op)).toEqual(["addRound"]);
    });
  });
});
