import type { Root } from "hast";
import type { BlocksReply, BlocksRequest } from "./markdownWorkerProtocol";

/** A block of an answer, ready to draw. */
export interface ReadyBlock {
  text: string;
  tree: Root;
}

export interface WorkerAnswer {
  /** Hands the answer's newest text to the worker; only the newest one waiting is kept. */
  update(text: string): void;
  /**
   * The answer's text is final: once the blocks of the last text handed over have come back (and
   * gone to `onBlocks`), the worker lets go of the answer. The blocks drawn stay the page's. New
   * text after it (a retry drawn in the same place) opens the answer again.
   */
  finish(): void;
  close(): void;
}

interface Answer {
  blocks: ReadyBlock[];
  isAsked: boolean;
  isFinished: boolean;
  isClosed: boolean;
  waitingText: string | null;
  onBlocks(blocks: ReadyBlock[]): void;
  onFailure(): void;
}

/**
 * With no answer open for this long the worker is ended, and with it its own script engine and
 * everything its heap holds; the next growing answer starts a new one.
 */
export const WORKER_IDLE_MS = 20_000;

let worker: Worker | null = null;
let hasFailed = typeof Worker !== "function";
const answers = new Map<number, Answer>();
let nextId = 1;
let idleTimer: ReturnType<typeof setTimeout> | null = null;

/** Whether a worker is running now (the tests and the memory bench read it). */
export function isMarkdownWorkerRunning(): boolean {
  return worker !== null;
}

function endWorkerWhenIdle(): void {
  if (answers.size > 0 || worker === null || idleTimer !== null) return;
  idleTimer = setTimeout(() => {
    idleTimer = null;
    if (answers.size > 0 || worker === null) return;
    worker.terminate();
    worker = null;
  }, WORKER_IDLE_MS);
}

function keepWorker(): void {
  if (idleTimer === null) return;
  clearTimeout(idleTimer);
  idleTimer = null;
}

/** The worker forgets the answer; once none is left open, it ends after a while. */
function release(id: number): void {
  if (!answers.delete(id)) return;
  if (worker !== null) worker.postMessage({ id, text: null } satisfies BlocksRequest);
  endWorkerWhenIdle();
}

/** Whether growing answers can be made in the worker (else the page makes them itself). */
export function isMarkdownWorkerUsable(): boolean {
  return !hasFailed;
}

function fail(): void {
  hasFailed = true;
  worker?.terminate();
  worker = null;
  const failed = [...answers.values()];
  answers.clear();
  for (const answer of failed) answer.onFailure();
}

function ask(request: BlocksRequest): void {
  if (worker === null) {
    try {
      worker = new Worker(new URL("./markdownWorker.ts", import.meta.url), { type: "module" });
    } catch {
      fail();
      return;
    }
    worker.onmessage = (event: MessageEvent<BlocksReply>) => receive(event.data);
    worker.onerror = (event) => {
      event.preventDefault();
      fail();
    };
    worker.onmessageerror = fail;
  }
  worker.postMessage(request);
}

/** Marked once, at the worker's first answer: the bench and tests read it. */
export const WORKER_READY_MARK = "velmora:markdown-worker-ready";
let hasAnswered = false;

function receive({ id, blocks, trees }: BlocksReply): void {
  if (!hasAnswered) {
    hasAnswered = true;
    performance.mark(WORKER_READY_MARK);
  }
  const answer = answers.get(id);
  if (answer === undefined) return;
  const previous = answer.blocks;
  answer.blocks = blocks.map((text, index) => {
    const tree = trees[index];
    // An unchanged block keeps its very object, so its drawing is skipped.
    return tree === null ? previous[index] : { text, tree };
  });
  answer.isAsked = false;
  if (answer.waitingText !== null) {
    const text = answer.waitingText;
    answer.waitingText = null;
    answer.isAsked = true;
    ask({ id, text });
  }
  answer.onBlocks(answer.blocks);
  if (answer.isFinished && !answer.isAsked) release(id);
}

/**
 * Opens a growing answer in the worker. `onBlocks` gets its blocks each time the worker has made
 * them (at most one request per answer is in the worker at a time, so a busy worker never falls
 * behind: it skips to the newest text). `onFailure` is called once if the worker cannot run; the
 * answer is then the page's to make.
 */
export function openWorkerAnswer(
  onBlocks: (blocks: ReadyBlock[]) => void,
  onFailure: () => void,
): WorkerAnswer {
  const id = nextId++;
  const answer: Answer = {
    blocks: [],
    isAsked: false,
    isFinished: false,
    isClosed: false,
    waitingText: null,
    onBlocks,
    onFailure,
  };
  answers.set(id, answer);
  keepWorker();
  return {
    update(text) {
      if (answer.isClosed || hasFailed) return;
      if (answer.isFinished) {
        answer.isFinished = false;
        if (!answers.has(id)) {
          answers.set(id, answer);
          keepWorker();
        }
      }
      if (answer.isAsked) {
        answer.waitingText = text;
        return;
      }
      answer.isAsked = true;
      ask({ id, text });
    },
    finish() {
      if (!answers.has(id) || answer.isFinished) return;
      answer.isFinished = true;
      if (!answer.isAsked) release(id);
    },
    close() {
      answer.isClosed = true;
      release(id);
    },
  };
}
