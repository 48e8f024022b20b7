import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { settle } from "../../bridge/testing/fakeHost";
import { freshStores, resetPageGlobals } from "../testing/freshStores";
import { firstLoadedIndex } from "./sessionWindow";
import { FakeHistoryHost } from "./testing/fakeHistoryHost";

// The session store's window on a long session when the page goes to a round far from the
// loaded ones (a search hit): a page around that round instead of every round on the way, newer
// rounds read behind it as the user scrolls down, far sides let go of, and a round added from
// there landing after the real last round.

type Stores = Awaited<ReturnType<typeof freshStores>>;
let stores: Stores;
let host: FakeHistoryHost;
const state = () => stores.useSessionStore.getState();
const long = () => state().sessions.find((s) => s.id === "long")!;
const questions = () => long().rounds.map((r) => r.userMessage);
const range = (from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, i) => `问题 ${from + i}`);
/** The round (1-based, as in its question) `n` of the seeded session. */
const roundId = (n: number) => `long-r${n}`;

async function start(rounds = 300, open = "long"): Promise<void> {
  host.seedSession("long", rounds);
  host.seedSession("other", 2);
  host.currentSessionId = open;
  window.__VELMORA_IPC__ = host;
  window.__VELMORA_BOOT__ = { history: host.boot() };
  stores = await freshStores();
}

/** Opens round `n` as a search hit does. */
async function openRound(n: number): Promise<void> {
  state().setCurrentSession("long");
  await state().loadRoundsFrom("long", n - 1, roundId(n));
}

/** The held rounds are one run of the session's rounds, and the store knows where it starts. */
function expectContiguousWindow(): void {
  const held = questions();
  const first = Number(held[0].slice(3));
  expect(held).toEqual(range(first, first + held.length - 1));
  expect(firstLoadedIndex(long())).toBe(first - 1);
}

beforeEach(() => {
  resetPageGlobals();
  host = new FakeHistoryHost();
});

// What a test recorded reaches its own host, not the next test's.
afterEach(() => stores.flushPendingWrites());

describe("a window around a round far from the loaded ones", () => {
  it.each([
    // round opened, first and last held, older / newer rounds left in the history, reads
    {
      name: "far back",
      open: 100,
      first: 85,
      last: 114,
      earlier: true,
      later: true,
      reads: ["around"],
    },
    {
      name: "in the first page",
      open: 3,
      first: 1,
      last: 30,
      earlier: false,
      later: true,
      reads: ["around"],
    },
    {
      name: "in the newest page",
      open: 290,
      first: 271,
      last: 300,
      earlier: true,
      later: false,
      reads: [],
    },
    // A round just before the loaded ones is paged to: the window stays on the newest round.
    {
      name: "a page before the loaded ones",
      open: 260,
      first: 260,
      last: 300,
      earlier: true,
      later: false,
      reads: ["before"],
    },
  ])("$name", async ({ open, first, last, earlier, later, reads }) => {
    await start(300);
    await openRound(open);
    expect(questions()).toEqual(range(first, last));
    expect(long().hasEarlier).toBe(earlier);
    expect(long().hasLater === true).toBe(later);
    expectContiguousWindow();
    expect(
      host.roundReads.map((r) => Object.keys(r).find((k) => k !== "sessionId" && k !== "limit")),
    ).toEqual(reads);
  });

  it("opens a round far back in a session that was not open, read first", async () => {
    await start(300, "other");
    await openRound(40);
    expect(questions()).toEqual(range(25, 54));
    expect(long()).toMatchObject({
      isLoaded: true,
      hasLater: true,
      firstIndex: 24,
      roundCount: 300,
    });
  });

  it("pages down to the newest round, then up again, without a gap or a double", async () => {
    await start(100);
    await openRound(20);
    expect(questions()).toEqual(range(5, 34));
    await state().loadLaterRounds("long");
    expect(questions()).toEqual(range(5, 64));
    expect(long().hasLater).toBe(true);
    await state().loadLaterRounds("long");
    await state().loadLaterRounds("long");
    expect(questions()).toEqual(range(5, 100));
    // At the end: the window reaches the newest round; nothing more is read below.
    expect(long().hasLater).toBeUndefined();
    expect(long().firstIndex).toBeUndefined();
    const reads = host.roundReads.length;
    await state().loadLaterRounds("long");
    expect(host.roundReads).toHaveLength(reads);
    expect(host.roundReads.slice(1).map((r) => r.after)).toEqual([
      roundId(34),
      roundId(64),
      roundId(94),
    ]);

    state().releaseEarlierRounds("long", roundId(71));
    await state().loadEarlierRounds("long");
    expect(questions()).toEqual(range(41, 100));
    expectContiguousWindow();
  });

  it("pages up from a window far back, keeping its place in the session", async () => {
    await start(300);
    await openRound(150);
    await state().loadEarlierRounds("long");
    expect(questions()).toEqual(range(105, 164));
    expect(long()).toMatchObject({ hasLater: true, firstIndex: 104 });
    expectContiguousWindow();
  });

  it("lets go of newer rounds below the view and reads them again", async () => {
    await start(300);
    await openRound(150);
    await state().loadLaterRounds("long");
    await state().loadLaterRounds("long");
    expect(questions()).toEqual(range(135, 224));
    state().releaseLaterRounds("long", roundId(174));
    expect(questions()).toEqual(range(135, 174));
    expect(long()).toMatchObject({ hasLater: true, firstIndex: 134 });
    state().releaseEarlierRounds("long", roundId(155));
    expect(questions()).toEqual(range(155, 174));
    expectContiguousWindow();
    await state().loadLaterRounds("long");
    expect(questions()).toEqual(range(155, 204));
    expect(host.roundReads.at(-1)!.after).toBe(roundId(174));
  });

  it("lets go of nothing when the round named is not held: another window replaced them", async () => {
    await start(300);
    // Chosen on the newest rounds (the view had not yet drawn the window that came in their
    // place): counted, they would drop the hit's round from the window around it.
    const onScreen = questions();
    expect(onScreen).toEqual(range(271, 300));
    await openRound(12);
    const around = questions();
    expect(around).toContain("问题 12");
    state().releaseEarlierRounds("long", roundId(293));
    state().releaseLaterRounds("long", roundId(293));
    expect(questions()).toEqual(around);
    expectContiguousWindow();
  });

  it("lets go of the newest rounds too, never one still streaming", async () => {
    await start(100);
    const roundIdSent = state().addRound("long", "流式中", ["m1"]);
    state().appendContent("long", roundIdSent, "m1", "半", [], 1, 1);
    state().releaseLaterRounds("long", roundId(75));
    expect(long().rounds).toHaveLength(31);
    expect(long().hasLater).toBeUndefined();
    state().finalizeResponse("long", roundIdSent, "m1", 10, 1);
    state().releaseLaterRounds("long", roundId(75));
    expect(questions()).toEqual(range(71, 75));
    expect(long()).toMatchObject({ hasLater: true, firstIndex: 70, roundCount: 101 });
  });
});

describe("a round added while the window ends before the newest round", () => {
  it("goes after the real last round; the newest rounds are read in front of it", async () => {
    await start(300);
    await openRound(50);
    expect(long().hasLater).toBe(true);
    const sent = state().addRound("long", "新问题", ["m1"]);
    // At once: the window is at the end, the new round its newest.
    expect(long().rounds.map((r) => r.id)).toEqual([sent]);
    expect(long()).toMatchObject({ hasEarlier: true, roundCount: 301 });
    expect(long().hasLater).toBeUndefined();
    await settle();
    await stores.flushPendingWrites();
    expect(questions()).toEqual([...range(271, 300), "新问题"]);
    const stored = host.session("long").rounds;
    expect(stored).toHaveLength(301);
    expect(stored.at(-1)!.id).toBe(sent);
    expect(new Set(stored.map((r) => r.id)).size).toBe(301);
  });

  it("a window whose answer still streams keeps it and reads the rounds between", async () => {
    await start(200);
    await openRound(50);
    // A retry still streams in the window far back: its round must stay held.
    state().resetResponse("long", roundId(50), "m1");
    state().appendContent("long", roundId(50), "m1", "重试中", [], 1, 1);
    await state().loadNewestRounds("long");
    expect(questions()).toEqual(range(35, 200));
    expect(long().hasLater).toBeUndefined();
    const sent = state().addRound("long", "再问", ["m1"]);
    expect(long().rounds.at(-1)!.id).toBe(sent);
    state().appendContent("long", roundId(50), "m1", "，继续", [], 1, 2);
    await stores.flushPendingWrites();
    expect(host.session("long").rounds[49].responses[0].content).toBe("重试中，继续");
    expect(host.session("long").rounds.at(-1)!.id).toBe(sent);
  });

  it("added straight into a window whose answer still streams, the rounds between are read in", async () => {
    await start(200);
    await openRound(50);
    state().resetResponse("long", roundId(50), "m1");
    const sent = state().addRound("long", "直接追加", ["m1"]);
    expect(long().hasLater).toBeUndefined();
    await settle();
    await stores.flushPendingWrites();
    await settle();
    expect(questions()).toEqual([...range(35, 200), "直接追加"]);
    expect(host.session("long").rounds.at(-1)!.id).toBe(sent);
    expect(host.session("long").rounds).toHaveLength(201);
  });

  it("a window far back goes to the newest rounds when asked", async () => {
    await start(300);
    await openRound(50);
    await state().loadNewestRounds("long");
    expect(questions()).toEqual(range(271, 300));
    expect(long().hasLater).toBeUndefined();
    expect(host.roundReads.at(-1)).toEqual({ sessionId: "long", limit: 30 });
  });
});
