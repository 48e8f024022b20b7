import { sharedDot } from "../sharedDots";
import type { BenchRun, ModelResponse, Round, SpeedDot } from "../types";

// The records as the host's history sends and takes them: those of types.ts, except that a
// response's dots travel as runs of one colour.

/** `[colour, count]`: `count` dots of that colour in a row. */
export type DotRun = [string, number];

export type WireResponse = Omit<ModelResponse, "speedDots"> & { dotRuns?: DotRun[] };

export type WireRound = Omit<Round, "responses"> & { responses: WireResponse[] };

/** A session without its rounds or runs. */
export interface SessionSummary {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  /** Every stored round of the session. */
  roundCount: number;
  runCount: number;
}

/** A session with its newest rounds (oldest first) and all its runs. */
export interface LoadedSession {
  session: SessionSummary;
  rounds: WireRound[];
  hasEarlier: boolean;
  runs: BenchRun[];
}

export function dotsFromRuns(runs: readonly DotRun[] | undefined): SpeedDot[] {
  const dots: SpeedDot[] = [];
  if (!Array.isArray(runs)) return dots;
  for (const run of runs) {
    if (!Array.isArray(run) || typeof run[0] !== "string" || typeof run[1] !== "number") continue;
    const dot = sharedDot(run[0]);
    for (let i = 0; i < run[1]; i++) dots.push(dot);
  }
  return dots;
}

export function runsFromDots(dots: readonly SpeedDot[]): DotRun[] {
  const runs: DotRun[] = [];
  for (const dot of dots) {
    const last = runs[runs.length - 1];
    if (last !== undefined && last[0] === dot.color) last[1] += 1;
    else runs.push([dot.color, 1]);
  }
  return runs;
}

export function responseFromWire(wire: WireResponse): ModelResponse {
  const { dotRuns, ...rest } = wire;
  // Members in the order of the record: speedDots after currentTps, as a new record has them.
  const response = {} as Record<string, unknown>;
  for (const [key, value] of Object.entries(rest)) {
    response[key] = value;
    if (key === "currentTps") response.speedDots = dotsFromRuns(dotRuns);
  }
  if (!("speedDots" in response)) response.speedDots = dotsFromRuns(dotRuns);
  return response as unknown as ModelResponse;
}

export function roundFromWire(wire: WireRound): Round {
  return { ...wire, responses: (wire.responses ?? []).map(responseFromWire) };
}

export function responseToWire(response: ModelResponse): WireResponse {
  const wire = {} as Record<string, unknown>;
  for (const [key, value] of Object.entries(response)) {
    if (key === "speedDots") wire.dotRuns = runsFromDots(value as SpeedDot[]);
    else wire[key] = value;
  }
  return wire as unknown as WireResponse;
}

export function roundToWire(round: Round): WireRound {
  return { ...round, responses: round.responses.map(responseToWire) };
}
