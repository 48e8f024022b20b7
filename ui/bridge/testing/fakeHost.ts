import type { VelmoraIpc } from "../ipc";
import type { PiecesEvent } from "../../streaming/chunkEvent";

import { readLine } from "../../streaming/streamLine";

// A stand-in for the desktop host behind window.__VELMORA_IPC__, used where the real window
// cannot run (jsdom). It keeps the host's contract: every listener receives every
// "stream-chunk" event (or, for a stream_llm call that names its dialect in `pieces`, every
// "stream-pieces" event: the pieces read from each chunk, lines with token counts or errors
// left whole); a stream sends data forms, then one done or one error form; a failed
// stream sends the error form before its command fails with the same text; cancel_stream is
// honoured at the stream's next body item (also when it arrived before the stream started); a
// cancellation is not looked at while connecting or while reading an error status. The test
// drives each stream's body step by step.

export interface ChunkPayload {
  roundId: string;
  llmId: string;
  data: string;
  done: boolean;
  error: string | null;
  /** The host's time of the event, when the test gives one (ms since the request started). */
  atMs?: number;
  headMs?: number | null;
}

/** The "stream-pieces" record the host delivers; here one per chunk or end, its time optional. */
export type PiecesPayload = Omit<PiecesEvent, "atMs"> & { atMs?: number };

export type HostStreamPhase = "connecting" | "streaming" | "over";

export class HostStream {
  phase: HostStreamPhase = "connecting";

  constructor(
    private readonly host: FakeHost,
    readonly args: Record<string, unknown>,
    private readonly answer: { resolve: (v: unknown) => void; reject: (reason: unknown) => void },
  ) {}

  get key(): string {
    return `${String(this.args.roundId)}-${String(this.args.llmId)}`;
  }

  /** Host times the following events carry: `at` as their arrival, `head` as the head's. */
  private times: { atMs?: number; headMs?: number | null } = {};

  /** Stamps the next events as the host does: arrival `atMs`, response head at `headMs`. */
  at(atMs: number, headMs: number | null = this.times.headMs ?? null): this {
    this.times = { atMs, headMs };
    return this;
  }

  /** The unfinished last line, when the host reads the pieces. */
  private pending = "";

  /** One body item: forwarded as a data form unless a cancellation is pending. */
  chunk(data: string): this {
    if (this.phase === "over") return this;
    this.phase = "streaming";
    if (this.host.takeCancellation(this.key)) {
      this.finishDone();
      return this;
    }
    if (typeof this.args.pieces === "string") this.emitPieces(data);
    else this.emit({ data, done: false, error: null });
    return this;
  }

  /** Reads the chunk's complete lines as the host does and sends their pieces. */
  private emitPieces(data: string): void {
    const lines = (this.pending + data).split("\n");
    this.pending = lines.pop() ?? "";
    const items: string[] = [];
    let dataLines = 0;
    for (const line of lines) {
      if (line.trim().startsWith("data:")) dataLines++;
      const events = readLine(line, this.args.pieces === "anthropic");
      if (events.some((e) => e.kind === "usage" || e.kind === "error")) items.push(`l${line}`);
      else
        for (const e of events)
          if (e.kind !== "usage" && e.kind !== "error")
            items.push(`${e.kind === "answer" ? "a" : "r"}${e.text}`);
    }
    this.host.emit({
      roundId: String(this.args.roundId),
      llmId: String(this.args.llmId),
      headMs: this.times.headMs ?? null,
      lines: dataLines,
      chunks: [this.times.atMs ?? NaN, items],
      done: false,
      error: null,
      ...(this.times.atMs === undefined ? {} : { atMs: this.times.atMs }),
    });
  }

  /** The body ended normally. */
  end(): void {
    if (this.phase === "over") return;
    this.finishDone();
  }

  /** A failure before streaming (connection, HTTP status) or of the body stream. */
  fail(text: string): void {
    if (this.phase === "over") return;
    if (this.phase === "streaming" && this.host.takeCancellation(this.key)) {
      this.finishDone();
      return;
    }
    this.phase = "over";
    this.emit({ data: "", done: false, error: text });
    this.answer.reject(text);
  }

  private finishDone(): void {
    this.phase = "over";
    this.emit({ data: "", done: true, error: null });
    this.answer.resolve(null);
  }

  private emit(form: Omit<ChunkPayload, "roundId" | "llmId">): void {
    const { data, ...end } = form;
    const ids = { roundId: String(this.args.roundId), llmId: String(this.args.llmId) };
    if (typeof this.args.pieces === "string" && data === "") {
      this.host.emit({
        ...ids,
        lines: 0,
        chunks: [],
        ...end,
        ...this.times,
        headMs: this.times.headMs ?? null,
      });
    } else {
      this.host.emit({ ...ids, data, ...end, ...this.times });
    }
  }
}

type Handler = (payload: unknown) => void;

export class FakeHost implements VelmoraIpc {
  readonly calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  /** "listen", "unlisten" and command names in the order the page used them. */
  readonly log: string[] = [];
  readonly streams: HostStream[] = [];
  readonly cancelled = new Set<string>();
  readonly storeWrites: Array<{ key: string; value: string }> = [];
  /** When set, listen() waits until `releaseListens()`. */
  holdListens = false;
  /** When set, listen() fails with this text. */
  listenFailure: string | null = null;
  /** Answer of store_write: null succeeds; a text fails with it. */
  storeWriteFailure: string | null = null;
  /** The same for one store only; takes precedence over `storeWriteFailure`. */
  storeWriteFailureFor: Record<string, string | null> = {};
  /** When set, store_write answers only on `releaseStoreWrites()`. */
  holdStoreWrites = false;
  /** What data_key_file_copy answers; a change with `isOn` sets it, unless it is to fail. */
  dataKeyFileCopy: "on" | "off" | "file_is_home" | "no_key" = "no_key";
  /** When set, a change of data_key_file_copy fails with this text. */
  dataKeyFileCopyFailure: string | null = null;

  private readonly handlers = new Map<number, Handler>();
  private nextListenerId = 1;
  private heldListens: Array<() => void> = [];
  private heldStoreWrites: Array<() => void> = [];

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    this.log.push(`${cmd}${args.llmId ? ":" + String(args.llmId) : ""}`);
    if (cmd === "cancel_stream") {
      this.cancelled.add(String(args.key));
      return null;
    }
    if (cmd === "store_write") return this.storeWrite(args);
    if (cmd === "data_key_file_copy") {
      if (typeof args.isOn === "boolean") {
        if (this.dataKeyFileCopyFailure !== null) throw this.dataKeyFileCopyFailure;
        this.dataKeyFileCopy = args.isOn ? "on" : "off";
      }
      return { copy: this.dataKeyFileCopy };
    }
    if (cmd === "stream_llm") {
      return new Promise((resolve, reject) => {
        this.streams.push(new HostStream(this, args, { resolve, reject }));
      });
    }
    throw `command ${cmd} not found`;
  }

  async listen(event: string, handler: Handler): Promise<number> {
    this.log.push(`listen:${event}`);
    if (this.holdListens) await new Promise<void>((release) => this.heldListens.push(release));
    if (this.listenFailure !== null) throw this.listenFailure;
    const id = this.nextListenerId++;
    this.handlers.set(id, handler);
    return id;
  }

  async unlisten(_event: string, id: number): Promise<void> {
    this.log.push("unlisten");
    this.handlers.delete(id);
  }

  releaseListens(): void {
    this.holdListens = false;
    const held = this.heldListens;
    this.heldListens = [];
    for (const release of held) release();
  }

  releaseStoreWrites(): void {
    this.holdStoreWrites = false;
    const held = this.heldStoreWrites;
    this.heldStoreWrites = [];
    for (const release of held) release();
  }

  get listenerCount(): number {
    return this.handlers.size;
  }

  /** The host stream of a model (the latest one when it ran in several rounds). */
  stream(llmId: string, roundId?: string): HostStream {
    const found = this.streams.filter(
      (s) => s.args.llmId === llmId && (roundId === undefined || s.args.roundId === roundId),
    );
    const last = found.at(-1);
    if (last === undefined) throw new Error(`no host stream for ${llmId}`);
    return last;
  }

  /** Sends an event to every listener, as the host broadcasts. */
  emit(payload: ChunkPayload | PiecesPayload): void {
    for (const handler of [...this.handlers.values()]) handler({ ...payload });
  }

  takeCancellation(key: string): boolean {
    return this.cancelled.delete(key);
  }

  private async storeWrite(args: Record<string, unknown>): Promise<unknown> {
    if (this.holdStoreWrites) await new Promise<void>((r) => this.heldStoreWrites.push(r));
    const failure = this.storeWriteFailureFor[String(args.key)] ?? this.storeWriteFailure;
    if (failure !== null) throw failure;
    this.storeWrites.push({ key: String(args.key), value: String(args.value) });
    return null;
  }
}

/** Lets pending promise callbacks run (several rounds of them). */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
  await new Promise<void>((resolve) => setTimeout(resolve, 0));
}
