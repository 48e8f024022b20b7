import { describe, expect, it } from "vitest";
import { addRunIn, addRunSamplesIn, deleteRunIn, settleInterruptedRuns } from "./runRecords";
import type { BenchRun, RunSample, Session } from "./types";

const run = (id: string, status: BenchRun["status"]): BenchRun => ({
  id,
  message: "m",
  startedAt: 1,
  options: { repetitions: 2, mode: "together", pauseMs: 0, warmup: false },
  models: [],
  status,
  samples: [],
  texts: [],
});

const session = (id: string, runs?: BenchRun[]): Session => ({
  id,
  title: "t",
  createdAt: 1,
  updatedAt: 1,
  rounds: [],
  ...(runs ? { runs } : {}),
});

const SAMPLE: RunSample = {
  repetition: 1,
  llmId: "a",
  startedAt: 2,
  status: "done",
  ttft: 100,
  avgTps: 10,
  totalTime: 500,
  outputTokens: 5,
  isEstimated: false,
};

describe("run records", () => {
  it("adds a run to a session stored before runs existed", () => {
    const sessions = [session("s")];
    expect(addRunIn(sessions, "s", run("r", "running"))[0].runs?.map((r) => r.id)).toEqual(["r"]);
  });

  it("appends samples and the texts, sharing every other record", () => {
    const other = session("o", [run("x", "done")]);
    const sessions = [session("s", [run("r", "running"), run("q", "done")]), other];
    const next = addRunSamplesIn(sessions, "s", "r", [SAMPLE], [{ llmId: "a", content: "c" }]);
    expect(next[0].runs?.[0].samples).toEqual([SAMPLE]);
    expect(next[0].runs?.[0].texts).toEqual([{ llmId: "a", content: "c" }]);
    expect(next[0].runs?.[1]).toBe(sessions[0].runs?.[1]);
    expect(next[1]).toBe(other);
    expect(addRunSamplesIn(sessions, "s", "missing", [SAMPLE])).toBe(sessions);
  });

  it("reads a run cut off while running back as stopped, and leaves the rest alone", () => {
    const quiet = [session("a"), session("b", [run("d", "done")])];
    expect(settleInterruptedRuns(quiet)).toBe(quiet);
    const cut = [session("a"), session("b", [run("d", "done"), run("r", "running")])];
    const settled = settleInterruptedRuns(cut);
    expect(settled[1].runs?.map((r) => r.status)).toEqual(["done", "stopped"]);
    expect(settled[0]).toBe(cut[0]);
  });

  it("deletes one run and leaves the others and the rounds", () => {
    const sessions = [session("s", [run("r", "done"), run("q", "stopped")])];
    const next = deleteRunIn(sessions, "s", "r");
    expect(next[0].runs?.map((r) => r.id)).toEqual(["q"]);
    expect(next[0].runs?.[0]).toBe(sessions[0].runs?.[1]);
    expect(next[0].rounds).toBe(sessions[0].rounds);
    expect(deleteRunIn(sessions, "s", "missing")).toBe(sessions);
  });
});
