import { describe, expect, it } from "vitest";
import type { HistoryBoot, VelmoraBoot } from "../bridge/boot";
import { opensWithRounds } from "./openingHint";

const round = { id: "r1", userMessage: "你好", timestamp: 1, responses: [] };
const summary = (id: string) => ({ id, title: "旧", createdAt: 1, updatedAt: 2, roundCount: 1 });
/** Boot data with a history as the host sends it. */
const withHistory = (history: Partial<HistoryBoot>): VelmoraBoot => ({
  dataKey: "a2V5",
  history: { sessions: [summary("a")], currentSessionId: "a", open: null, ...history },
});

describe("opensWithRounds", () => {
  it.each<[string, VelmoraBoot | undefined, boolean]>([
    [
      "the open session came with rounds",
      withHistory({
        open: { session: summary("a"), rounds: [round], hasEarlier: false, runs: [] },
      }),
      true,
    ],
    [
      "the open session came without rounds",
      withHistory({ open: { session: summary("a"), rounds: [], hasEarlier: false, runs: [] } }),
      false,
    ],
    ["the open session is too long to come with the page", withHistory({ openToFetch: "a" }), true],
    ["no session is open", withHistory({ currentSessionId: null, open: null }), false],
    [
      "an open session without a rounds list",
      withHistory({ open: { session: summary("a") } }),
      false,
    ],
    [
      "no history: a stored sessions text is not read",
      {
        stores: {
          "velmora-sessions": JSON.stringify({
            state: { sessions: [{ id: "a", rounds: [round] }], currentSessionId: "a" },
          }),
        },
        historyError: "无法打开历史记录",
      },
      false,
    ],
    ["no boot data (a page without the host)", undefined, false],
  ])("%s", (_name, boot, expected) => {
    expect(opensWithRounds(boot)).toBe(expected);
  });
});
