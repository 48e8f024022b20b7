import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BlocksReply, BlocksRequest } from "./markdownWorkerProtocol";

/**
 * A stand-in for the browser's Worker (jsdom has none): it records what the page posts and
 * answers a request only when the test says so, as a busy worker would.
 */
class FakeWorker {
  static started: FakeWorker[] = [];
  posted: BlocksRequest[] = [];
  isTerminated = false;
  onmessage: ((event: MessageEvent<BlocksReply>) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onmessageerror: (() => void) | null = null;
  constructor() {
    FakeWorker.started.push(this);
  }
  postMessage(request: BlocksRequest) {
    this.posted.push(request);
  }
  terminate() {
    this.isTerminated = true;
  }
  /** Answers the oldest request of answer `id` not yet answered, with one block per text. */
  reply(id: number, text: string) {
    const reply: BlocksReply = {
      id,
      blocks: [text],
      trees: [{ type: "root", children: [{ type: "text", value: text }] }],
    };
    this.onmessage?.({ data: reply } as MessageEvent<BlocksReply>);
  }
}

type Client = typeof import("./markdownWorkerClient");

async function loadClient(): Promise<Client> {
  vi.resetModules();
  vi.stubGlobal("Worker", FakeWorker);
  return import("./markdownWorkerClient");
}

const texts = (worker: FakeWorker) => worker.posted.map((request) => request.text);

beforeEach(() => {
  FakeWorker.started = [];
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the Markdown worker's answers", () => {
  it("lets go of a finished answer only after the blocks of its last text came back", async () => {
    const client = await loadClient();
    const drawn: string[][] = [];
    const answer = client.openWorkerAnswer(
      (blocks) => drawn.push(blocks.map((block) => block.text)),
      () => undefined,
    );
    answer.update("a");
    answer.update("ab");
    answer.finish();
    const [worker] = FakeWorker.started;
    // "ab" waits behind "a"; nothing is let go while it is still to be made.
    expect(texts(worker)).toEqual(["a"]);
    worker.reply(1, "a");
    expect(texts(worker)).toEqual(["a", "ab"]);
    worker.reply(1, "ab");
    expect(drawn).toEqual([["a"], ["ab"]]);
    expect(worker.posted.at(-1)).toEqual({ id: 1, text: null });
  });

  it("opens a finished answer again for new text (a retry), but never a closed one", async () => {
    const client = await loadClient();
    const drawn: string[] = [];
    const answer = client.openWorkerAnswer(
      (blocks) => drawn.push(blocks[0].text),
      () => undefined,
    );
    answer.update("old");
    const [worker] = FakeWorker.started;
    worker.reply(1, "old");
    answer.finish();
    answer.update("new");
    worker.reply(1, "new");
    expect(drawn).toEqual(["old", "new"]);
    // Open again, it keeps the worker from ending.
    vi.advanceTimersByTime(client.WORKER_IDLE_MS * 2);
    expect(worker.isTerminated).toBe(false);
    answer.close();
    answer.update("after close");
    expect(texts(worker)).toEqual(["old", null, "new", null]);
  });

  it("lets go at once of a finished answer with nothing in the worker", async () => {
    const client = await loadClient();
    const answer = client.openWorkerAnswer(
      () => undefined,
      () => undefined,
    );
    answer.update("x");
    const [worker] = FakeWorker.started;
    worker.reply(1, "x");
    answer.finish();
    expect(texts(worker)).toEqual(["x", null]);
  });
});

describe("the Markdown worker's lifetime", () => {
  it("ends once no answer has been open for a while, and a new answer starts another", async () => {
    const client = await loadClient();
    const first = client.openWorkerAnswer(
      () => undefined,
      () => undefined,
    );
    first.update("one");
    const [worker] = FakeWorker.started;
    worker.reply(1, "one");
    first.finish();
    expect(client.isMarkdownWorkerRunning()).toBe(true);
    vi.advanceTimersByTime(client.WORKER_IDLE_MS - 1);
    expect(worker.isTerminated).toBe(false);
    vi.advanceTimersByTime(1);
    expect(worker.isTerminated).toBe(true);
    expect(client.isMarkdownWorkerRunning()).toBe(false);

    const drawn: string[] = [];
    const second = client.openWorkerAnswer(
      (blocks) => drawn.push(blocks[0].text),
      () => undefined,
    );
    second.update("two");
    expect(FakeWorker.started).toHaveLength(2);
    FakeWorker.started[1].reply(2, "two");
    expect(drawn).toEqual(["two"]);
  });

  it("stays while any answer is open, and an answer opened in the pause keeps it", async () => {
    const client = await loadClient();
    const open = (id: number) => {
      const answer = client.openWorkerAnswer(
        () => undefined,
        () => undefined,
      );
      answer.update(`text ${id}`);
      FakeWorker.started[0].reply(id, `text ${id}`);
      return answer;
    };
    const a = open(1);
    const b = open(2);
    a.close();
    vi.advanceTimersByTime(client.WORKER_IDLE_MS * 2);
    expect(FakeWorker.started[0].isTerminated).toBe(false);
    b.finish();
    vi.advanceTimersByTime(client.WORKER_IDLE_MS / 2);
    const c = open(3);
    vi.advanceTimersByTime(client.WORKER_IDLE_MS * 2);
    expect(FakeWorker.started[0].isTerminated).toBe(false);
    expect(FakeWorker.started).toHaveLength(1);
    c.close();
    vi.advanceTimersByTime(client.WORKER_IDLE_MS);
    expect(FakeWorker.started[0].isTerminated).toBe(true);
  });
});
