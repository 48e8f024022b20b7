import { appendDotRuns, type HistoryOp, type RecordedOp, type TextOp, wireOps } from "./historyOps";
import { ENVELOPE_BYTES, fitBatch, jsonBytes } from "./batchFit";
import type { SpeedDot } from "../types";

// Sends the session store's operations to the host's history in batches, in the order they were
// made. Text streamed into an answer waits up to TEXT_INTERVAL_MS and goes as one `appendText`
// per answer with the live figures of that moment; every other change goes at the next turn of
// the event loop, taking any waiting text with it. One batch is in flight at a time, except when
// the page goes or the window closes (`flush`): what waits then goes at once, beside a batch the
// host has not answered yet, since the page may not live to see that answer. The host applies a
// page's batches in the order they were sent, and each text piece carries the length it follows
// on from, so the later batch lands after the earlier one and never doubles text. A batch the
// host refused is kept, with every batch sent after it and in front of everything recorded
// since, and sent again after RETRY_DELAY_MS until it is taken: nothing is dropped while the
// warning says so.

export const TEXT_INTERVAL_MS = 300;
export const RETRY_DELAY_MS = 2000;
/**
 * Body bytes the browser lets requests that outlive their page have in flight at once (as the
 * browser mode channel counts them); in the window no such limit applies.
 */
export const KEEPALIVE_BODY_BYTES = 60000;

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

interface Flight {
  ops: HistoryOp[];
  isAnswered: boolean;
  failure: unknown;
}

export class HistoryWriter {
  /** Recorded and not yet sent, oldest first. */
  private queue: RecordedOp[] = [];
  /** Ops that go before the queue in the next batch: refused ones, or the part that did not fit. */
  private unsent: HistoryOp[] = [];
  /** Whether `unsent` holds a refused batch waiting for its retry. */
  private isRefused = false;
  /** Sent and not yet answered, oldest first (more than one only after `flush`). */
  private inFlight: Flight[] = [];
  private timer: unknown = null;
  /** When the pending timer fires: soon (a change) or after the text interval. */
  private timerIsSoon = false;
  private idleWaiters: Array<() => void> = [];
  /** Longest synchronous stretch of handing one batch over (building it, the bridge's part), ms. */
  longestHandOverMs = 0;
  batchesSent = 0;

  /**
   * `keepaliveBytes`: the body bytes a batch sent by `flush` may take with those in flight
   * (browser mode), or null when any size reaches the host (the window).
   */
  constructor(
    private readonly send: SendOps,
    private readonly outcome: BatchOutcome,
    private readonly timers: WriterTimers = realTimers,
    private readonly keepaliveBytes: number | null = null,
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

  /**
   * Sends what is waiting now (the window is closing, the page is hidden or going), beside a
   * batch still in flight. In browser mode it is cut to what fits beside the requests in flight;
   * the rest waits for the next batch.
   */
  flush(): void {
    this.clearTimer();
    this.sendNext(true);
  }

  /** Whether nothing is waiting or in flight (a refused batch waiting for its retry counts as answered). */
  isIdle(): boolean {
    return (
      this.queue.length === 0 &&
      this.inFlight.length === 0 &&
      (this.unsent.length === 0 || this.isRefused)
    );
  }

  /** Whether a batch the host refused waits to be sent again. */
  hasRefused(): boolean {
    return this.isRefused && this.inFlight.length === 0;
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
    if (this.inFlight.length > 0 || this.isRefused) return; // the answer or the retry sends next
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

  private sendNext(isLeaving = false): void {
    if (this.inFlight.length > 0 && !isLeaving) return;
    const began = performance.now();
    let batch = [...this.unsent, ...wireOps(this.queue)];
    this.queue = [];
    this.unsent = [];
    this.isRefused = false;
    if (isLeaving && this.keepaliveBytes !== null && batch.length > 0) {
      const taken = this.inFlight.reduce((sum, f) => sum + jsonBytes(f.ops) + ENVELOPE_BYTES, 0);
      const { fits, rest } = fitBatch(batch, this.keepaliveBytes - taken);
      // When not even its first op fits, the batch goes whole as a plain request: lost if the
      // page is going, taken if it only went out of sight.
      if (fits.length > 0) {
        batch = fits;
        this.unsent = rest;
      }
    }
    if (batch.length === 0) {
      this.settleIdle();
      return;
    }
    const flight: Flight = { ops: batch, isAnswered: false, failure: null };
    this.inFlight.push(flight);
    let sending: Promise<void>;
    try {
      sending = this.send(batch);
    } catch (reason) {
      sending = Promise.reject(reason);
    }
    this.batchesSent += 1;
    this.longestHandOverMs = Math.max(this.longestHandOverMs, performance.now() - began);
    sending.then(
      () => this.answered(flight, null),
      (reason: unknown) => this.answered(flight, reason ?? "write failed"),
    );
  }

  /** Acts once every batch in flight has its answer. */
  private answered(flight: Flight, failure: unknown): void {
    flight.isAnswered = true;
    flight.failure = failure;
    if (this.inFlight.some((f) => !f.isAnswered)) return;
    const answered = this.inFlight;
    this.inFlight = [];
    const refused = answered.findIndex((f) => f.failure !== null);
    if (refused < 0) {
      this.outcome.onSuccess();
      if (this.queue.length === 0 && this.unsent.length === 0) {
        this.settleIdle();
        return;
      }
      // What came in meanwhile: a change goes at once, text keeps its interval.
      this.schedule(this.unsent.length > 0 || this.queue.some((op) => op.op !== "text"));
      return;
    }
    // The refused batch goes again with every batch sent after it, in their order, so nothing
    // lands before what it followed.
    this.unsent = [...answered.slice(refused).flatMap((f) => f.ops), ...this.unsent];
    this.isRefused = true;
    this.outcome.onFailure(answered[refused].failure);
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
