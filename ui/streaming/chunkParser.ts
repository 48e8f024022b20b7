import { type SessionState, useSessionStore } from "../stores/useSessionStore";
import { sharedDot } from "../stores/sharedDots";
import type { ModelConfig, ModelResponsePatch, SpeedDot } from "../stores/types";
import { type Clock, monotonicNow } from "./clock";
import { isAnthropic } from "./requestBuilder";
import { speedTierColor } from "./speedTiers";
import {
  averageSpeed,
  decodeSpeed,
  gapFigures,
  roundHalfUp,
  tokensAfterFirst,
  tokensPerSecond,
} from "./streamFigures";
import { type ProviderUsage, readLine } from "./streamLine";
import { recordPiece, type TokenTimeline } from "./tokenTimelines";

/**
 * Parser state of one stream: the unfinished line and the live figures. Never stored. Every time
 * in it is in milliseconds since the stream's request started: the host's times when its events
 * carry them, else the page's clock counted from `startTime`.
 */
export interface StreamMeter {
  /** The incomplete last line of the chunks seen so far. */
  buf: string;
  /** Time to the first reasoning or answer text; 0 until then. */
  firstTokenTime: number;
  /** Whether text has arrived (a first token can come within the same millisecond). */
  hasFirstToken: boolean;
  /** Time to the first answer text (after any reasoning). */
  firstAnswerTime: number;
  hasFirstAnswer: boolean;
  /** Page-clock start, for streams whose events carry no host time. */
  startTime: number;
  /** Estimated output tokens so far, unrounded: reasoning and answer UTF-16 length / 4. */
  totalTokens: number;
  /** Estimated tokens of the first piece: the decode speed counts what came after it. */
  firstPieceTokens: number;
  /** Unrounded arrival of the first and of the latest piece. */
  firstPieceAt: number;
  lastPieceAt: number;
  lastTpsCalcTime: number;
  lastTpsCalcTokens: number;
  currentTps: number;
  /** Whether a speed window has closed; dots wait until then, so none is coloured by the wait. */
  hasSpeed: boolean;
  /** Estimated tokens earned towards the next speed dot. */
  dotBuffer: number;
  /** Arrival time of every text piece, in order. */
  arrivals: number[];
  /** The provider's own counts, as far as they came. */
  usage: ProviderUsage;
  /** The latest stream time seen and the page clock at that moment: "now" for a stop. */
  lastSeenAt: number;
  lastSeenPage: number;
  /** The source of the page clock; monotonic, so wall-clock jumps cannot skew durations. */
  clock: Clock;
  /** Where the pieces' arrivals go for the card's timeline, when they are kept. */
  timeline?: TokenTimeline;
}

/** The session-store operations the parser drives. */
export type ResponseSink = Pick<
  SessionState,
  "updateResponse" | "appendContent" | "appendReasoning"
>;

export type ParserConfig = Pick<ModelConfig, "provider" | "id">;

export interface FinalFigures {
  totalTime: number;
  avgTps: number;
  /** The figures only a finished stream has (decode speed, pauses). */
  extra: ModelResponsePatch;
}

/** Where a stream's figures are recorded. */
export interface StreamTarget {
  sessionId: string;
  roundId: string;
  llmId: string;
  tokensPerDot: number;
  sink: ResponseSink;
}

/** A speed is recomputed at most once per this much arrival time. */
const SPEED_WINDOW_MS = 300;

export function createStreamMeter(startTime: number, clock: Clock = monotonicNow): StreamMeter {
  return {
    buf: "",
    firstTokenTime: 0,
    hasFirstToken: false,
    firstAnswerTime: 0,
    hasFirstAnswer: false,
    startTime,
    totalTokens: 0,
    firstPieceTokens: 0,
    firstPieceAt: 0,
    lastPieceAt: 0,
    lastTpsCalcTime: 0,
    lastTpsCalcTokens: 0,
    currentTps: 0,
    hasSpeed: false,
    dotBuffer: 0,
    arrivals: [],
    usage: {},
    lastSeenAt: 0,
    lastSeenPage: startTime,
    clock,
  };
}

/** Settings outside 1..10 come only from damaged records; anything below 1 counts as 1. */
function dotThreshold(tokensPerDot: number): number {
  return Number.isFinite(tokensPerDot) && tokensPerDot >= 1 ? tokensPerDot : 1;
}

/** The stream's time now: the latest time seen, plus what the page clock ran since. */
export function streamNow(meter: StreamMeter): number {
  return meter.lastSeenAt + (meter.clock() - meter.lastSeenPage);
}

/** What a piece that earned no dot hands on: one array for all, never written to. */
const NO_DOTS: readonly SpeedDot[] = Object.freeze([]);

function takeDots(meter: StreamMeter, perDot: number, speed: number): readonly SpeedDot[] {
  if (meter.dotBuffer < perDot) return NO_DOTS;
  const count = Math.floor(meter.dotBuffer / perDot);
  meter.dotBuffer -= count * perDot;
  const dot = sharedDot(speedTierColor(speed));
  return Array.from({ length: count }, () => dot);
}

function handlePiece(
  isAnswer: boolean,
  text: string,
  now: number,
  meter: StreamMeter,
  target: StreamTarget,
): void {
  const { sessionId, roundId, llmId, sink } = target;
  const tokens = text.length / 4;
  meter.totalTokens += tokens;
  meter.dotBuffer += tokens;
  meter.arrivals.push(now);
  meter.lastPieceAt = now;
  if (meter.timeline !== undefined) {
    recordPiece(meter.timeline, now, meter.totalTokens, isAnswer ? "answer" : "reasoning");
  }

  if (!meter.hasFirstToken) {
    meter.hasFirstToken = true;
    meter.firstTokenTime = roundHalfUp(now);
    meter.firstPieceTokens = tokens;
    meter.firstPieceAt = now;
    // Live speed counts decode time only: its first window opens with the first piece.
    meter.lastTpsCalcTime = now;
    meter.lastTpsCalcTokens = meter.totalTokens;
    sink.updateResponse(sessionId, roundId, llmId, { ttft: meter.firstTokenTime });
  } else if (now - meter.lastTpsCalcTime >= SPEED_WINDOW_MS) {
    meter.currentTps = tokensPerSecond(
      meter.totalTokens - meter.lastTpsCalcTokens,
      now - meter.lastTpsCalcTime,
    );
    meter.lastTpsCalcTime = now;
    meter.lastTpsCalcTokens = meter.totalTokens;
    meter.hasSpeed = true;
    // The decode speed so far, for a running card's ranking; estimated tokens (no count yet).
    sink.updateResponse(sessionId, roundId, llmId, {
      decodeTps: decodeSpeed(meter.totalTokens - meter.firstPieceTokens, meter.firstPieceAt, now),
    });
  }
  if (isAnswer && !meter.hasFirstAnswer) {
    meter.hasFirstAnswer = true;
    meter.firstAnswerTime = roundHalfUp(now);
    const thinking = meter.firstAnswerTime - meter.firstTokenTime;
    sink.updateResponse(sessionId, roundId, llmId, {
      answerTtft: meter.firstAnswerTime,
      ...(thinking > 0 ? { thinkingTime: thinking } : {}),
    });
  }

  const dots = meter.hasSpeed
    ? takeDots(meter, dotThreshold(target.tokensPerDot), meter.currentTps)
    : [];
  const tokensSoFar = roundHalfUp(meter.totalTokens);
  if (isAnswer) {
    sink.appendContent(sessionId, roundId, llmId, text, dots, meter.currentTps, tokensSoFar);
  } else {
    sink.appendReasoning(sessionId, roundId, llmId, text, dots, meter.currentTps, tokensSoFar);
  }
}

function recordUsage(usage: ProviderUsage, meter: StreamMeter, target: StreamTarget): void {
  const patch: ModelResponsePatch = {};
  if (usage.outputTokens !== undefined) patch.outputTokens = usage.outputTokens;
  if (usage.promptTokens !== undefined) patch.promptTokens = usage.promptTokens;
  if (usage.reasoningTokens !== undefined) patch.reasoningTokens = usage.reasoningTokens;
  meter.usage = { ...meter.usage, ...usage };
  target.sink.updateResponse(target.sessionId, target.roundId, target.llmId, patch);
}

/**
 * Feeds one body chunk of a stream that arrived at `at` (ms since the request started; the host
 * stamps it, the page clock stands in when it did not). Complete lines are parsed; text and
 * reasoning go to the session store with the live figures, token counts as they come. The
 * unfinished last line waits in the meter. Returns the provider's error text when the chunk
 * carried an error event (nothing after it is read), else null. Never throws.
 */
export function feedChunk(
  chunk: string,
  meter: StreamMeter,
  config: ParserConfig,
  sessionId: string,
  roundId: string,
  tokensPerDot: number,
  sink: ResponseSink = useSessionStore.getState(),
  at?: number,
): string | null {
  const pageNow = meter.clock();
  const now = at ?? pageNow - meter.startTime;
  meter.lastSeenAt = now;
  meter.lastSeenPage = pageNow;
  if (chunk.indexOf("\n") < 0) {
    meter.buf += chunk;
    return null;
  }
  const target: StreamTarget = { sessionId, roundId, llmId: config.id, tokensPerDot, sink };
  const text = meter.buf + chunk;
  const anthropic = isAnthropic(config.provider);
  let start = 0;
  let end = text.indexOf("\n");
  while (end >= 0) {
    const error = feedLine(text.slice(start, end), anthropic, now, meter, target);
    if (error !== null) {
      meter.buf = "";
      return error;
    }
    start = end + 1;
    end = text.indexOf("\n", start);
  }
  meter.buf = text.slice(start);
  return null;
}

/** Reads one complete line into the meter and the store; the provider's error text, or null. */
function feedLine(
  line: string,
  anthropic: boolean,
  now: number,
  meter: StreamMeter,
  target: StreamTarget,
): string | null {
  for (const event of readLine(line, anthropic)) {
    if (event.kind === "error") return event.message;
    if (event.kind === "usage") recordUsage(event.usage, meter, target);
    else handlePiece(event.kind === "answer", event.text, now, meter, target);
  }
  return null;
}

/**
 * Feeds the items the host read from one body chunk that arrived at `at` (the "stream-pieces"
 * event): "a…" answer text, "r…" reasoning text, "l…" a line the host left to this reader.
 * The same records as `feedChunk` of that chunk; returns the provider's error text or null.
 */
export function feedPieces(
  items: readonly string[],
  meter: StreamMeter,
  config: ParserConfig,
  sessionId: string,
  roundId: string,
  tokensPerDot: number,
  sink: ResponseSink,
  at: number,
): string | null {
  const target: StreamTarget = { sessionId, roundId, llmId: config.id, tokensPerDot, sink };
  return feedChunkPieces(items, at, meter.clock(), meter, config, target);
}

/**
 * `feedPieces` for a record's chunks in turn: the target is made once per record, and
 * `pageNow` is the page clock when the record came (its chunks are handled within the same
 * task, microseconds apart).
 */
export function feedChunkPieces(
  items: readonly string[],
  at: number,
  pageNow: number,
  meter: StreamMeter,
  config: ParserConfig,
  target: StreamTarget,
): string | null {
  meter.lastSeenAt = at;
  meter.lastSeenPage = pageNow;
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    if (typeof item !== "string" || item.length === 0) continue;
    const kind = item.charCodeAt(0);
    if (kind === ITEM_ANSWER) handlePiece(true, item.slice(1), at, meter, target);
    else if (kind === ITEM_REASONING) handlePiece(false, item.slice(1), at, meter, target);
    else if (kind === ITEM_LINE) {
      const error = feedLine(item.slice(1), isAnthropic(config.provider), at, meter, target);
      if (error !== null) return error;
    }
  }
  return null;
}

const ITEM_ANSWER = "a".charCodeAt(0);
const ITEM_REASONING = "r".charCodeAt(0);
const ITEM_LINE = "l".charCodeAt(0);

/** Output tokens the speeds use: the provider's count when it sent one, else the estimate. */
export function outputTokens(meter: StreamMeter): number {
  return meter.usage.outputTokens ?? meter.totalTokens;
}

/**
 * The figures of a stream that ends at `end` (ms since the request started; by default the
 * stream's time now). Dots still held because no speed window closed are handed out here,
 * coloured by the decode speed (or the average when there was a single piece).
 */
export function finalFigures(
  meter: StreamMeter,
  end: number = streamNow(meter),
  target?: StreamTarget,
): FinalFigures {
  const totalTime = roundHalfUp(end);
  const avgTps = averageSpeed(outputTokens(meter), totalTime);
  const extra: ModelResponsePatch = {};
  if (meter.hasFirstToken) {
    const after = tokensAfterFirst(
      meter.totalTokens,
      meter.firstPieceTokens,
      meter.usage.outputTokens,
    );
    const decodeTps = decodeSpeed(after, meter.firstPieceAt, meter.lastPieceAt);
    if (meter.lastPieceAt > meter.firstPieceAt) extra.decodeTps = decodeTps;
    Object.assign(extra, gapFigures(meter.arrivals) ?? {});
    if (target && !meter.hasSpeed) {
      const dots = takeDots(
        meter,
        dotThreshold(target.tokensPerDot),
        extra.decodeTps !== undefined ? decodeTps : avgTps,
      );
      if (dots.length > 0) {
        target.sink.appendContent(
          target.sessionId,
          target.roundId,
          target.llmId,
          "",
          dots,
          meter.currentTps,
          roundHalfUp(meter.totalTokens),
        );
      }
    }
  }
  return { totalTime, avgTps, extra };
}
