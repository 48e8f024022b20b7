import { describe, expect, it } from "vitest";
import { buildLeaderboard, median } from "./leaderboard";
import { DEFAULT_MODEL_CONFIG } from "./presets";
import { newResponse } from "./sessionRecords";
import type { ModelConfig, Round, RoundVote, Session } from "./types";

const config = (id: string, name: string, baseUrl = "http://127.0.0.1:1/v1"): ModelConfig => ({
  ...DEFAULT_MODEL_CONFIG,
  id,
  name,
  model: `${name}-model`,
  baseUrl,
});

const CONFIGS = [config("a", "A"), config("b", "B"), config("c", "C")];

function round(vote: RoundVote | undefined, timestamp = 0, ttfts = [100, 200, 300]): Round {
  return {
    id: `r${Math.random()}`,
    userMessage: "q",
    timestamp,
    responses: ["a", "b", "c"].map((id, i) => ({
      ...newResponse(id),
      status: "done" as const,
      ttft: ttfts[i],
      decodeTps: 10 * (i + 1),
    })),
    blindOrder: ["c", "a", "b"],
    isRevealed: vote !== undefined,
    ...(vote ? { vote } : {}),
  };
}

const win = (llmId: string, isBlind = true): RoundVote => ({ kind: "win", llmId, at: 0, isBlind });
const tie: RoundVote = { kind: "tie", at: 0, isBlind: true };
const bad: RoundVote = { kind: "bothBad", at: 0, isBlind: true };
const session = (id: string, rounds: Round[]): Session => ({
  id,
  title: id,
  createdAt: 0,
  updatedAt: 0,
  rounds,
});
const tally = (rows: ReturnType<typeof buildLeaderboard>) =>
  Object.fromEntries(rows.map((r) => [r.name, [r.wins, r.losses, r.ties]]));

describe("leaderboard", () => {
  it("counts a win over each other answer, ties for 都不错 and 都不行, only blind votes", () => {
    const rows = buildLeaderboard(
      [
        session("s", [
          round(win("a")),
          round(win("a")),
          round(win("b")),
          round(tie),
          round(bad),
          round(win("c", false)), // voted after the reveal
          round(undefined), // never voted
        ]),
      ],
      CONFIGS,
    );
    // A: beats B and C twice, loses to B once, ties 4 (2 rounds × 2 pairs).
    expect(tally(rows)).toEqual({ A: [4, 1, 4], B: [2, 2, 4], C: [0, 3, 4] });
    expect(rows.map((r) => r.name)).toEqual(["A", "B", "C"]);
    const a = rows[0];
    expect(a.winRate).toBeCloseTo((4 + 2) / 9, 10);
    expect(a.rounds).toBe(5);
    expect(a.medianTtft).toBe(100);
    expect(a.medianDecodeTps).toBe(10);
    expect(a.ratingLow).toBeLessThanOrEqual(a.rating);
    expect(a.ratingHigh).toBeGreaterThanOrEqual(a.rating);
  });

  it("filters by session and by date", () => {
    const sessions = [
      session("s1", [round(win("a"), 100)]),
      session("s2", [round(win("b"), 200), round(win("b"), 300)]),
    ];
    expect(tally(buildLeaderboard(sessions, CONFIGS, { sessionId: "s1" }))).toEqual({
      A: [2, 0, 0],
      B: [0, 1, 0],
      C: [0, 1, 0],
    });
    expect(tally(buildLeaderboard(sessions, CONFIGS, { since: 250 }))).toEqual({
      B: [2, 0, 0],
      A: [0, 1, 0],
      C: [0, 1, 0],
    });
  });

  it("joins configs of one model id and host whatever their names; skips deleted models", () => {
    const twin = { ...config("a2", "A 的副本", "http://127.0.0.1:1/other/v1"), model: "A-model" };
    const sessions = [
      session("s", [
        round(win("a")),
        { ...round(win("a2")), responses: [newResponse("a2"), newResponse("b")] },
      ]),
    ];
    const rows = buildLeaderboard(sessions, [CONFIGS[0], CONFIGS[1], twin]);
    expect(tally(rows)).toEqual({ A: [2, 0, 0], B: [0, 2, 0] }); // C was deleted
  });

  it("keeps one history for a model renamed between its rounds", () => {
    const sessions = [session("s", [round(win("a")), round(win("a"))])];
    const before = buildLeaderboard(sessions, CONFIGS);
    const renamed = [{ ...CONFIGS[0], name: "甲（改名）" }, CONFIGS[1], CONFIGS[2]];
    const after = buildLeaderboard(sessions, renamed);
    expect(tally(after)).toEqual({ "甲（改名）": [4, 0, 0], B: [0, 2, 0], C: [0, 2, 0] });
    expect(after.map((r) => r.key)).toEqual(before.map((r) => r.key));
  });

  it.each([
    ["another host", { baseUrl: "http://127.0.0.2:1/v1" }],
    ["another model id", { model: "A-model-2" }],
  ])("keeps a model at %s apart", (_label, change) => {
    const other = { ...config("a2", "A"), ...change };
    const sessions = [
      session("s", [{ ...round(win("a2")), responses: [newResponse("a"), newResponse("a2")] }]),
    ];
    const rows = buildLeaderboard(sessions, [CONFIGS[0], other]);
    expect(rows.map((r) => [r.wins, r.losses])).toEqual([
      [1, 0],
      [0, 1],
    ]);
  });

  it.each([
    [[], null],
    [[5], 5],
    [[3, 1, 2], 2],
    [[4, 1, 3, 2], 2.5],
  ])("median of %j is %s", (values, expected) => {
    expect(median(values)).toBe(expected);
  });
});
