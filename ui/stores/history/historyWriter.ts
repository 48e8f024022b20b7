import { appendDotRuns, type HistoryOp, type RecordedOp, type TextOp, wireOps } from "./historyOps";
import type { SpeedDot } from "../types";

// Sends the session store's operations to the host's history in batches, in the order they were
// made. Text streamed into an answer waits up to TEXT_INTERVAL_MS and goes as one `appendText`
// per answer with the live figures of that moment; every other change goes at the next turn of
// the event loop, taking any waiting text with it. One batch is in flight at a time. A batch the
// host refused is kept, in front of everything recorded since, and sent again after
// RETRY_DELAY_MS until it is taken: nothing is dropped while the warning says so.

export const TEXT_INTERVAL_MS = 300;
export const RETRY_DELAY_MS = 2000;

export type SendOps = (ops: HistoryOp[]) => Promise<void>;

export interface BatchOutcome {
  onSuccess(): void;
  onFailure(reason: unknown): void;
}

export interface WriterTimers {
  set(task: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: WriterTimers = {
  set: (task, ms) => setTimeout(task, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

function sameAnswer(op: RecordedOp, text: TextOp): boolean {
  return (
    "llmId" in op &&
    "roundId" in op &&
    op.sessionId === text.sessionId &&
    op.roundId === text.roundId &&
    op.llmId === text.llmId
  );
}

/** One piece of streamed text (or live figures alone) for an answer. */
export interface TextPiece {
  sessionId: string;
  roundId: string;
  llmId: string;
  /** Lengths of the answer's texts before this piece. */
  at: { content: number; reasoning: number };
  content?: string;
  reasoning?: string;
  dots?: readonly SpeedDot[];
  /** The answer's live figures after this piece. */
  currentTps: number;
  totalTokens: number;
  decodeTps?: number;
  /** Other figures the piece set (first-token times, provider counts). */
  figures?: Record<string, unknown>;
}

export class HistoryWriter {
  /** Recorded and not yet sent, oldest first. */
  private queue: RecordedOp[] = [];
  /** Sent and not yet answered, or refused and waiting to be sent again. */
  private held: HistoryOp[] | null = null;
  private isInFlight = false;
  private timer: unknown = null;
  /** When the pending timer fires: soon (a change) or after the text interval. */
  private timerIsSoon = false;
  private idleWaiters: Array<() => void> = [];
  /** Longest synchronous stretch of handing one batch over (building it, the bridge's part), ms. */
  longestHandOverMs = 0;
  batchesSent = 0;

  constructor(
    private readonly send: SendOps,
    private readonly outcome: BatchOutcome,
    private readonly timers: WriterTimers = realTimers,
  ) {}

  /** A change other than streamed text: it goes at the next turn of the event loop. */
  record(op: Exclude<RecordedOp, TextOp>): void {
    this.queue.push(op);
    this.schedule(true);
  }

  /** Streamed text and live figures: they wait up to the text interval, one op per answer. */
  recordText(piece: TextPiece): void {
    let waiting = this.waitingText(piece);
    if (waiting === null) {
      waiting = {
        op: "text",
        sessionId: piece.sessionId,
        roundId: piece.roundId,
        llmId: piece.llmId,
        at: { ...piece.at },
        currentTps: piece.currentTps,
        totalTokens: piece.totalTokens,
        figures: {},
      };
      this.queue.push(waiting);
    }
    if (piece.content) waiting.content = (waiting.content ?? "") + piece.content;
    if (piece.reasoning) waiting.reasoning = (waiting.reasoning ?? "") + piece.reasoning;
    if (piece.dots && piece.dots.length > 0) {
      waiting.dotRuns ??= [];
      appendDotRuns(waiting.dotRuns, piece.dots);
    }
    waiting.currentTps = piece.currentTps;
    waiting.totalTokens = piece.totalTokens;
    if (piece.decodeTps !== undefined) waiting.decodeTps = piece.decodeTps;
    if (piece.figures) waiting.figures = { ...waiting.figures, ...piece.figures };
    this.schedule(false);
  }

  /** Sends what is waiting now (the window is closing, the page is hidden). */
  flush(): void {
    this.clearTimer();
    this.sendNext();
  }

  /** Whether nothing is waiting or in flight (a refused batch waiting for its retry counts as answered). */
  isIdle(): boolean {
    return this.queue.length === 0 && !this.isInFlight;
  }

  /** Whether a batch the host refused waits to be sent again. */
  hasRefused(): boolean {
    return this.held !== null && !this.isInFlight;
  }

  /** Resolves once the host has answered everything recorded so far (taken or refused). */
  whenIdle(): Promise<void> {
    if (this.isIdle()) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.push(resolve));
  }

  /** The answer's waiting text op, unless another change of that answer was recorded after it. */
  private waitingText(piece: TextPiece): TextOp | null {
    for (let i = this.queue.length - 1; i >= 0; i--) {
      const queued = this.queue[i];
      if (!sameAnswer(queued, piece as TextOp)) continue;
      return queued.op === "text" ? queued : null;
    }
    return null;
  }

  private schedule(isSoon: boolean): void {
    if (this.isInFlight || this.held !== null) return; // the answer or the retry sends next
    if (this.timer !== null) {
      if (!isSoon || this.timerIsSoon) return;
      this.clearTimer();
    }
    this.timerIsSoon = isSoon;
    this.timer = this.timers.set(
      () => {
        this.timer = null;
        this.sendNext();
      },
      isSoon ? 0 : TEXT_INTERVAL_MS,
    );
  }

  private clearTimer(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  private sendNext(): void {
    if (this.isInFlight) return;
    const began = performance.now();
    const batch = [...(this.held ?? []), ...wireOps(this.queue)];
    this.queue = [];
    if (batch.length === 0) {
      this.held = null;
      this.settleIdle();
      return;
    }
    this.held = batch;
    this.isInFlight = true;
    let sending: Promise<void>;
    try {
      sending = this.send(batch);
    } catch (reason) {
      sending = Promise.reject(reason);
    }
    this.batchesSent += 1;
    this.longestHandOverMs = Math.max(this.longestHandOverMs, performance.now() - began);
    sending.then(
      () => this.answered(null),
      (reason: unknown) => this.answered(reason ?? "write failed"),
    );
  }

  private answered(failure: unknown): void {
    this.isInFlight = false;
    if (failure === null) {
      this.held = null;
      this.outcome.onSuccess();
      if (this.queue.length === 0) {
        this.settleIdle();
        return;
      }
      // What came in meanwhile: a change goes at once, text keeps its interval.
      this.schedule(this.queue.some((op) => op.op !== "text"));
      return;
    }
    this.outcome.onFailure(failure);
    this.settleIdle();
    this.clearTimer();
    this.timerIsSoon = false;
    this.timer = this.timers.set(() => {
      this.timer = null;
      this.sendNext();
    }, RETRY_DELAY_MS);
  }

  private settleIdle(): void {
    if (!this.isIdle()) return;
    const waiters = this.idleWaiters;
    this.idleWaiters = [];
    for (const resolve of waiters) resolve();
  }
}
