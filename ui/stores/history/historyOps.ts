import type {
  BenchRun,
  ModelResponse,
  ModelResponsePatch,
  RoundVote,
  RunSample,
  RunStatus,
  RunText,
  SpeedDot,
} from "../types";
import type { DotRun, WireRound } from "./wireRecords";

// The changes the session store makes, as the host's history applies them: one operation per
// store change, never a copy of the whole history. Text streamed into an answer travels as what
// was appended since the last write, with the length the answer had before it, so a batch sent
// twice never doubles text.

/** A part of a response as it travels: dots as runs, `null` removes an optional member. */
export type WireResponsePatch = {
  [K in keyof Omit<ModelResponse, "llmId" | "speedDots">]?: ModelResponse[K] | null;
} & { dotRuns?: DotRun[] };

interface ResponseAddress {
  sessionId: string;
  roundId: string;
  llmId: string;
}

export type HistoryOp =
  | {
      op: "addSession";
      session: { id: string; title: string; createdAt: number; updatedAt: number };
    }
  | { op: "renameSession"; sessionId: string; title: string }
  | { op: "deleteSession"; sessionId: string }
  | { op: "setCurrentSession"; sessionId: string | null }
  | { op: "addRound"; sessionId: string; round: WireRound; updatedAt: number; title?: string }
  | ({ op: "appendText" } & ResponseAddress & PendingText)
  | ({ op: "updateResponse"; fields: WireResponsePatch } & ResponseAddress)
  | ({
      op: "finalizeResponse";
      totalTime: number;
      avgTps: number;
      fields?: WireResponsePatch;
    } & ResponseAddress)
  | ({ op: "setError"; error: string } & ResponseAddress)
  | ({ op: "markStopped" } & ResponseAddress)
  | ({ op: "resetResponse" } & ResponseAddress)
  | { op: "setChosen"; sessionId: string; roundId: string; llmId: string | null }
  | { op: "setVote"; sessionId: string; roundId: string; vote: RoundVote }
  | { op: "reveal"; sessionId: string; roundId: string }
  | { op: "addRun"; sessionId: string; run: BenchRun }
  | {
      op: "updateRun";
      sessionId: string;
      runId: string;
      samples?: RunSample[];
      /** How many samples the run held before `samples`: the host appends only those it lacks. */
      at?: { samples: number };
      texts?: RunText[];
      status?: RunStatus;
    }
  | { op: "deleteRun"; sessionId: string; runId: string };

/**
 * Text of one answer waiting to be written, as the page records it: it grows piece by piece
 * until it is sent, and turns into one `appendText` (and an `updateResponse` for live figures
 * that op has no member for).
 */
export interface PendingText {
  /** Lengths of the answer's `content` and `reasoning` before the first waiting piece. */
  at: { content: number; reasoning: number };
  content?: string;
  reasoning?: string;
  dotRuns?: DotRun[];
  currentTps: number;
  totalTokens: number;
  decodeTps?: number;
}

/** What the store records; the writer turns `text` into the wire form. */
export type RecordedOp =
  | Exclude<HistoryOp, { op: "appendText" }>
  | ({
      op: "text";
      /** Live figures besides those of `appendText` (first-token times, counts), newest last. */
      figures: ModelResponsePatch;
    } & ResponseAddress &
      PendingText);

export type TextOp = Extract<RecordedOp, { op: "text" }>;

/** Appends `dots` to runs of `[colour, count]`, extending the last run when it has their colour. */
export function appendDotRuns(runs: DotRun[], dots: readonly SpeedDot[]): void {
  for (const dot of dots) {
    const last = runs[runs.length - 1];
    if (last !== undefined && last[0] === dot.color) last[1] += 1;
    else runs.push([dot.color, 1]);
  }
}

/** Members of `fields` that `appendText` itself carries. */
const TEXT_OP_FIGURES = new Set(["currentTps", "totalTokens", "decodeTps"]);

/** The wire ops of one waiting text: `appendText`, then the other live figures if any. */
export function wireTextOps(op: TextOp): HistoryOp[] {
  const { sessionId, roundId, llmId, at, content, reasoning, dotRuns, currentTps, totalTokens } =
    op;
  const append: HistoryOp = {
    op: "appendText",
    sessionId,
    roundId,
    llmId,
    at: { ...at },
    ...(content ? { content } : {}),
    ...(reasoning ? { reasoning } : {}),
    ...(dotRuns && dotRuns.length > 0
      ? { dotRuns: dotRuns.map((r) => [r[0], r[1]] as DotRun) }
      : {}),
    currentTps,
    totalTokens,
    ...(op.decodeTps !== undefined ? { decodeTps: op.decodeTps } : {}),
  };
  const others = Object.entries(op.figures).filter(([key]) => !TEXT_OP_FIGURES.has(key));
  if (others.length === 0) return [append];
  return [
    append,
    {
      op: "updateResponse",
      sessionId,
      roundId,
      llmId,
      fields: Object.fromEntries(others) as WireResponsePatch,
    },
  ];
}

/** The wire form of what the store recorded. */
export function wireOps(recorded: readonly RecordedOp[]): HistoryOp[] {
  const ops: HistoryOp[] = [];
  for (const op of recorded) {
    if (op.op === "text") ops.push(...wireTextOps(op));
    else ops.push(op);
  }
  return ops;
}
