import { type SessionState, useSessionStore } from "../stores/useSessionStore";
import { sharedDot } from "../stores/sharedDots";
import type { ModelConfig, SpeedDot } from "../stores/types";
import { type Clock, monotonicNow } from "./clock";
import { isAnthropic } from "./requestBuilder";
import { speedTierColor } from "./speedTiers";

/** Parser state of one stream: the unfinished line and the live figures. Never stored. */
export interface StreamMeter {
  /** The incomplete last line of the chunks seen so far. */
  buf: string;
  /** Milliseconds from `startTime` to the first text; 0 until then. */
  firstTokenTime: number;
  /** Whether text has arrived (a first token can come within the same millisecond). */
  hasFirstToken: boolean;
  startTime: number;
  /** Estimated tokens received, unrounded: every text piece's UTF-16 length / 4. */
  totalTokens: number;
  lastTpsCalcTime: number;
  lastTpsCalcTokens: number;
  currentTps: number;
  /** Estimated tokens earned towards the next speed dot. */
  dotBuffer: number;
  /** The source of `now` for this stream; monotonic, so wall-clock jumps cannot skew durations. */
  clock: Clock;
}

/** The two session-store operations the parser drives. */
export type ResponseSink = Pick<SessionState, "updateResponse" | "appendContent">;

export type ParserConfig = Pick<ModelConfig, "provider" | "id">;

export interface FinalFigures {
  totalTime: number;
  avgTps: number;
}

const SPEED_WINDOW_MS = 300;
const DONE_LINE = "data: [DONE]";

export function createStreamMeter(startTime: number, clock: Clock = monotonicNow): StreamMeter {
  return {
    buf: "",
    firstTokenTime: 0,
    hasFirstToken: false,
    startTime,
    totalTokens: 0,
    lastTpsCalcTime: startTime,
    lastTpsCalcTokens: 0,
    currentTps: 0,
    dotBuffer: 0,
    clock,
  };
}

/** Halves round up (all figures here are non-negative). */
function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

/** Settings outside 1..10 come only from damaged records; anything below 1 counts as 1. */
function dotThreshold(tokensPerDot: number): number {
  return Number.isFinite(tokensPerDot) && tokensPerDot >= 1 ? tokensPerDot : 1;
}

function asText(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The text delta of one parsed data payload, or "" when it carries none. */
export function extractDelta(payload: unknown, anthropic: boolean): string {
  if (payload === null || typeof payload !== "object") return "";
  const event = payload as Record<string, unknown>;
  if (anthropic) {
    if (event.type !== "content_block_delta") return "";
    const delta = event.delta as Record<string, unknown> | null | undefined;
    return delta && typeof delta === "object" ? asText(delta.text) : "";
  }
  const choices = event.choices;
  if (!Array.isArray(choices) || choices.length === 0) return "";
  const choice = choices[0] as Record<string, unknown> | null;
  if (choice === null || typeof choice !== "object") return "";
  const delta = choice.delta as Record<string, unknown> | null | undefined;
  return delta && typeof delta === "object" ? asText(delta.content) : "";
}

/** The text a complete SSE line carries, or "" for any line without text. */
export function lineText(rawLine: string, anthropic: boolean): string {
  const line = rawLine.trim();
  if (!line.startsWith("data:") || line === DONE_LINE) return "";
  let payload: unknown;
  try {
    payload = JSON.parse(line.slice(5).trim());
  } catch {
    return "";
  }
  return extractDelta(payload, anthropic);
}

function handleText(
  text: string,
  meter: StreamMeter,
  llmId: string,
  sessionId: string,
  roundId: string,
  tokensPerDot: number,
  sink: ResponseSink,
): void {
  const now = meter.clock();
  if (!meter.hasFirstToken) {
    meter.hasFirstToken = true;
    meter.firstTokenTime = roundHalfUp(now - meter.startTime);
    sink.updateResponse(sessionId, roundId, llmId, { ttft: meter.firstTokenTime });
  }

  const tokens = text.length / 4;
  meter.totalTokens += tokens;
  meter.dotBuffer += tokens;

  const windowMs = now - meter.lastTpsCalcTime;
  if (windowMs >= SPEED_WINDOW_MS) {
    meter.currentTps = roundHalfUp(
      ((meter.totalTokens - meter.lastTpsCalcTokens) * 1000) / windowMs,
    );
    meter.lastTpsCalcTime = now;
    meter.lastTpsCalcTokens = meter.totalTokens;
  }

  const perDot = dotThreshold(tokensPerDot);
  const dots: SpeedDot[] = [];
  if (meter.dotBuffer >= perDot) {
    const color = speedTierColor(meter.currentTps);
    const count = Math.floor(meter.dotBuffer / perDot);
    meter.dotBuffer -= count * perDot;
    const dot = sharedDot(color);
    for (let i = 0; i < count; i++) dots.push(dot);
  }
  sink.appendContent(
    sessionId,
    roundId,
    llmId,
    text,
    dots,
    meter.currentTps,
    roundHalfUp(meter.totalTokens),
  );
}

/**
 * Feeds one body chunk of a stream: complete lines are parsed, the text of each data line goes
 * to the session store with the live figures. The unfinished last line waits in the meter.
 * Never fails: anything without text is skipped.
 */
export function feedChunk(
  chunk: string,
  meter: StreamMeter,
  config: ParserConfig,
  sessionId: string,
  roundId: string,
  tokensPerDot: number,
  sink: ResponseSink = useSessionStore.getState(),
): void {
  if (chunk.indexOf("\n") < 0) {
    meter.buf += chunk;
    return;
  }
  const text = meter.buf + chunk;
  const anthropic = isAnthropic(config.provider);
  let start = 0;
  let end = text.indexOf("\n");
  while (end >= 0) {
    const delta = lineText(text.slice(start, end), anthropic);
    if (delta !== "") handleText(delta, meter, config.id, sessionId, roundId, tokensPerDot, sink);
    start = end + 1;
    end = text.indexOf("\n", start);
  }
  meter.buf = text.slice(start);
}

/** Total time and average speed of a stream that ends at `now`. */
export function finalFigures(meter: StreamMeter, now: number = meter.clock()): FinalFigures {
  const totalTime = roundHalfUp(now - meter.startTime);
  const avgTps = totalTime > 0 ? roundHalfUp((meter.totalTokens * 1000) / totalTime) : 0;
  return { totalTime, avgTps };
}
