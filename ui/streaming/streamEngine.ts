import { hasBridge } from "../bridge/hasBridge";
import { failureText } from "../bridge/ipc";
import { STOPPED_TEXT } from "../stores/sessionRecords";
import type { AppSettings, ModelConfig } from "../stores/types";
import { useConfigStore } from "../stores/useConfigStore";
import { inOneSessionWrite, useSessionStore } from "../stores/useSessionStore";
import {
  createStreamMeter,
  feedChunk,
  feedChunkPieces,
  finalFigures,
  type FinalFigures,
  type StreamMeter,
  type StreamTarget,
} from "./chunkParser";
import { type ChunkEvent, type PiecesEvent, streamKey } from "./chunkEvent";
import { type Clock, monotonicNow } from "./clock";
import { batchPieces, type ResponseRecorder } from "./pieceBatch";
import {
  buildProviderRequest,
  type ChatMessage,
  isAnthropic,
  type ProviderRequest,
} from "./requestBuilder";
import { startTimeline } from "./tokenTimelines";

export { STOPPED_TEXT };

export interface StreamRequest {
  config: ModelConfig;
  messages: ChatMessage[];
  sessionId: string;
  roundId: string;
}

export interface StreamEngine {
  /** Completes when the stream is over (ended, failed or stopped); never rejects. */
  stream(request: StreamRequest): Promise<void>;
  /** Stops every stream of the round, closing their responses; does not wait for the host. */
  cancelAll(roundId: string): void;
  /** Stops one model's stream of the round; the others go on. */
  cancel(roundId: string, llmId: string): void;
  /** Whether that model's stream of the round is still running. */
  isRunning(roundId: string, llmId: string): boolean;
}

export type { ResponseRecorder };

export interface BridgeFunctions {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: ChunkEvent | PiecesEvent) => void): Promise<() => void>;
}

/** The host event a bridge stream listens to: its pieces, read by the host. */
export const STREAM_PIECES_EVENT = "stream-pieces";

export interface StreamEngineOptions {
  /** Monotonic milliseconds for every duration. */
  clock?: Clock;
  /** Bridge or direct path; decided once, by default from whether the shell injected its bridge. */
  useBridge?: boolean;
  /** Loads the bridge functions; by default the two bridge modules, on first use. */
  loadBridge?: () => Promise<BridgeFunctions>;
  /** The HTTP facility of the direct path. */
  fetch?: typeof fetch;
  /** Origin in front of "/api/proxy" (empty: the page's own; a development server's proxy). */
  proxyOrigin?: string;
  /**
   * How long the engine waits for a stream's done event after its command already answered,
   * before it closes the response itself (events and answers travel separately).
   */
  doneGraceMs?: number;
  recorder?: () => ResponseRecorder;
  settings?: () => AppSettings;
  /** Keep each stream's arrivals for the card's token timeline (cards: yes; runs: no). */
  keepsTimelines?: boolean;
}

interface ActiveStream {
  key: string;
  sessionId: string;
  roundId: string;
  config: ModelConfig;
  meter: StreamMeter;
  tokensPerDot: number;
  isOver: boolean;
  /** The host's stream was asked for, so a stop must also tell the host. */
  isInvoked: boolean;
  /** The response head's time was recorded (it comes with every host event). */
  hasHeadTime: boolean;
  /** Listener registry entry (bridge path). */
  unlisten: (() => void) | null;
  /** Abort registry entry (direct path). */
  abort: AbortController | null;
  graceTimer: ReturnType<typeof setTimeout> | null;
  finish: () => void;
}

let sharedBridge: Promise<BridgeFunctions> | null = null;

/** The bridge modules are loaded once, on first use, and reused by every engine. */
function loadBridgeModules(): Promise<BridgeFunctions> {
  sharedBridge ??= Promise.all([import("../bridge/core"), import("../bridge/event")]).then(
    ([core, event]) => ({ invoke: core.invoke, listen: event.listen }),
    (reason: unknown) => {
      sharedBridge = null;
      throw reason;
    },
  );
  return sharedBridge;
}

function httpFailureText(status: number, body: string): string {
  return `HTTP ${status}: ${body.slice(0, 200)}`;
}

class HttpStatusError extends Error {}

export function createStreamEngine(options: StreamEngineOptions = {}): StreamEngine {
  const clock = options.clock ?? monotonicNow;
  const useBridge = options.useBridge ?? hasBridge();
  const loadBridge = options.loadBridge ?? loadBridgeModules;
  const doFetch = options.fetch ?? ((input, init) => fetch(input, init));
  const proxyOrigin = options.proxyOrigin ?? "";
  const doneGraceMs = options.doneGraceMs ?? 2000;
  // The pieces of one delivery of host events go into the session store as one change.
  const sessionRecorder = batchPieces(() => useSessionStore.getState());
  const recorder = options.recorder ?? (() => sessionRecorder);
  const settings = options.settings ?? (() => useConfigStore.getState().settings);
  const keepsTimelines = options.keepsTimelines ?? true;

  const active = new Map<string, ActiveStream>();
  /** The host's answer to each key's latest `stream_llm` command, until it comes. */
  const hostCommands = new Map<string, Promise<void>>();

  /** Ends a stream once: releases its registry entries, records the outcome, completes it. */
  function end(stream: ActiveStream, record: (r: ResponseRecorder) => void): void {
    if (stream.isOver) return;
    stream.isOver = true;
    stream.unlisten?.();
    stream.unlisten = null;
    stream.abort = null;
    if (stream.graceTimer !== null) clearTimeout(stream.graceTimer);
    if (active.get(stream.key) === stream) active.delete(stream.key);
    record(recorder());
    stream.finish();
  }

  function target(stream: ActiveStream): StreamTarget {
    return {
      sessionId: stream.sessionId,
      roundId: stream.roundId,
      llmId: stream.config.id,
      tokensPerDot: stream.tokensPerDot,
      sink: recorder(),
    };
  }

  /** The stream's figures at its end: `at` is the host's end time, else the stream's time now. */
  function figuresAt(stream: ActiveStream, at?: number): FinalFigures {
    return finalFigures(stream.meter, at, target(stream));
  }

  function finalize(stream: ActiveStream, figures: FinalFigures): void {
    end(stream, (r) =>
      r.finalizeResponse(
        stream.sessionId,
        stream.roundId,
        stream.config.id,
        figures.totalTime,
        figures.avgTps,
        figures.extra,
      ),
    );
  }

  function fail(stream: ActiveStream, text: string): void {
    // Text that came before the failure still earns its dots, even when no speed window closed.
    if (!stream.isOver && stream.meter.hasFirstToken) figuresAt(stream);
    end(stream, (r) =>
      r.setResponseError(stream.sessionId, stream.roundId, stream.config.id, text),
    );
  }

  /** Asks the host to end a stream whose response is already closed here. */
  function cancelHostStream(stream: ActiveStream): void {
    loadBridge()
      .then((bridge) => bridge.invoke("cancel_stream", { key: stream.key }))
      .catch(() => {
        // A failed cancel is ignored: the response is already closed and the events unheard.
      });
  }

  /**
   * A stop closes the response and marks it stopped: with text it keeps its figures as of now,
   * without it fails as stopped.
   */
  function stop(stream: ActiveStream): void {
    if (stream.isOver) return;
    const wasInvoked = stream.isInvoked;
    const abort = stream.abort;
    if (stream.meter.hasFirstToken) finalize(stream, figuresAt(stream));
    else fail(stream, STOPPED_TEXT);
    recorder().markStopped(stream.sessionId, stream.roundId, stream.config.id);
    abort?.abort();
    if (wasInvoked) cancelHostStream(stream);
  }

  /**
   * Feeds a chunk that arrived at `at` (host time; absent on the direct path). An error event
   * inside the stream ends the response as failed, with the text received so far kept, and
   * stops the transfer.
   */
  function feed(stream: ActiveStream, text: string, at?: number): void {
    const error = feedChunk(
      text,
      stream.meter,
      stream.config,
      stream.sessionId,
      stream.roundId,
      stream.tokensPerDot,
      recorder(),
      at,
    );
    if (error !== null) failInStream(stream, error);
  }

  /**
   * Feeds a record's chunks in order: each chunk's pieces as the host read them, with the
   * chunk's arrival (host time; the page clock stands in when one is missing). Stops at an
   * error event in the stream, which fails it.
   */
  function feedRecord(stream: ActiveStream, chunks: readonly unknown[]): void {
    const pageNow = stream.meter.clock();
    const into = target(stream);
    for (let i = 0; i + 1 < chunks.length; i += 2) {
      const items = chunks[i + 1];
      if (!Array.isArray(items)) continue;
      const at = hostTime(chunks[i]) ?? pageNow - stream.meter.startTime;
      const error = feedChunkPieces(items, at, pageNow, stream.meter, stream.config, into);
      if (error !== null) {
        failInStream(stream, error);
        return;
      }
    }
  }

  /** An error event inside the stream: fails it and stops the transfer. */
  function failInStream(stream: ActiveStream, error: string): void {
    const wasInvoked = stream.isInvoked;
    const abort = stream.abort;
    fail(stream, error);
    abort?.abort();
    if (wasInvoked) cancelHostStream(stream);
  }

  /** Host times of an event, when it carries them (every event of a host-run stream does). */
  function hostTime(value: unknown): number | undefined {
    return typeof value === "number" && Number.isFinite(value) ? value : undefined;
  }

  function onEvent(stream: ActiveStream, event: ChunkEvent | PiecesEvent): void {
    if (event === null || typeof event !== "object") return;
    if (event.roundId !== stream.roundId || event.llmId !== stream.config.id) return;
    if (stream.isOver) return;
    const at = hostTime(event.atMs);
    const headAt = hostTime(event.headMs);
    if (headAt !== undefined && !stream.hasHeadTime) {
      stream.hasHeadTime = true;
      recorder().updateResponse(stream.sessionId, stream.roundId, stream.config.id, {
        headTime: Math.round(headAt),
      });
    }
    // A record of pieces: every chunk in order, then the end when it came with them.
    if ("chunks" in event && Array.isArray(event.chunks)) {
      feedRecord(stream, event.chunks);
      if (stream.isOver) return;
    }
    if (typeof event.error === "string" && event.error !== "") {
      fail(stream, event.error);
      return;
    }
    if (event.done === true) {
      finalize(stream, figuresAt(stream, at));
      return;
    }
    if ("data" in event && typeof event.data === "string" && event.data !== "") {
      feed(stream, event.data, at);
    }
  }

  async function runBridge(stream: ActiveStream, request: ProviderRequest): Promise<void> {
    let bridge: BridgeFunctions;
    let unlisten: () => void;
    try {
      bridge = await loadBridge();
      // A retry of a stopped stream listens only once the host has answered the old command:
      // the old stream's closing events carry the same round and model.
      await hostCommands.get(stream.key);
      if (stream.isOver) return;
      unlisten = await bridge.listen(STREAM_PIECES_EVENT, (event) => onEvent(stream, event));
    } catch (reason) {
      fail(stream, failureText(reason));
      return;
    }
    if (stream.isOver) {
      // Stopped while subscribing: the host's stream is never started.
      unlisten();
      return;
    }
    stream.unlisten = unlisten;
    stream.isInvoked = true;
    const command = bridge.invoke("stream_llm", {
      url: request.url,
      headers: request.headers,
      body: JSON.stringify(request.body),
      roundId: stream.roundId,
      llmId: stream.config.id,
      // The host reads the provider's events itself and sends only their pieces.
      pieces: isAnthropic(stream.config.provider) ? "anthropic" : "openai",
    });
    const answered = command.then(
      () => undefined,
      () => undefined,
    );
    hostCommands.set(stream.key, answered);
    void answered.then(() => {
      if (hostCommands.get(stream.key) === answered) hostCommands.delete(stream.key);
    });
    try {
      await command;
    } catch (reason) {
      fail(stream, failureText(reason));
      return;
    }
    if (stream.isOver) return;
    // The command answered before its done event was seen; close it if that event never comes.
    const figures = figuresAt(stream);
    stream.graceTimer = setTimeout(() => finalize(stream, figures), doneGraceMs);
  }

  async function runDirect(stream: ActiveStream, request: ProviderRequest): Promise<void> {
    const controller = new AbortController();
    stream.abort = controller;
    const useProxy = stream.config.useProxy === true;
    const url = useProxy
      ? `${proxyOrigin}/api/proxy?url=${encodeURIComponent(request.url)}`
      : request.url;
    try {
      const response = await doFetch(url, {
        method: "POST",
        headers: request.headers,
        body: JSON.stringify(request.body),
        signal: controller.signal,
      });
      if (response.status < 200 || response.status > 299) {
        throw new HttpStatusError(httpFailureText(response.status, await response.text()));
      }
      if (response.body !== null) {
        const reader = response.body.getReader();
        const decoder = new TextDecoder("utf-8");
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          if (stream.isOver) return;
          const text = decoder.decode(value, { stream: true });
          if (text !== "") feed(stream, text);
        }
        const tail = decoder.decode();
        if (tail !== "" && !stream.isOver) feed(stream, tail);
      }
      if (!stream.isOver) finalize(stream, figuresAt(stream));
    } catch (reason) {
      if (controller.signal.aborted) return; // stopped: the stop already closed the response
      fail(stream, failureText(reason));
    }
  }

  function stream(request: StreamRequest): Promise<void> {
    const { config, messages, sessionId, roundId } = request;
    const key = streamKey(roundId, config.id);
    recorder().updateResponse(sessionId, roundId, config.id, { status: "pending", ttft: 0 });
    const tokensPerDot = settings().tokensPerDot;
    const providerRequest = buildProviderRequest(config, messages);

    let finish = () => {};
    const over = new Promise<void>((resolve) => (finish = resolve));
    const entry: ActiveStream = {
      key,
      sessionId,
      roundId,
      config,
      meter: {
        ...createStreamMeter(clock(), clock),
        ...(keepsTimelines ? { timeline: startTimeline(roundId, config.id) } : {}),
      },
      tokensPerDot,
      isOver: false,
      isInvoked: false,
      hasHeadTime: false,
      unlisten: null,
      abort: null,
      graceTimer: null,
      finish,
    };
    active.set(key, entry);
    const run = useBridge ? runBridge(entry, providerRequest) : runDirect(entry, providerRequest);
    run.catch((reason: unknown) => fail(entry, failureText(reason)));
    return over;
  }

  function cancelAll(roundId: string): void {
    inOneSessionWrite(() => {
      for (const stream of [...active.values()]) {
        if (stream.key.startsWith(roundId)) stop(stream);
      }
    });
  }

  function cancel(roundId: string, llmId: string): void {
    const stream = active.get(streamKey(roundId, llmId));
    if (stream !== undefined) inOneSessionWrite(() => stop(stream));
  }

  function isRunning(roundId: string, llmId: string): boolean {
    return active.has(streamKey(roundId, llmId));
  }

  return { stream, cancelAll, cancel, isRunning };
}
