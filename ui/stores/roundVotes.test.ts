import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { freshStores, resetPageGlobals } from "./testing/freshStores";

type Stores = Awaited<ReturnType<typeof freshStores>>;
let stores: Stores;
const state = () => stores.useSessionStore.getState();
const firstRound = () => state().sessions[0].rounds[0];

beforeEach(async () => {
  resetPageGlobals();
  stores = await freshStores();
});

afterEach(() => {
  vi.useRealTimers();
});

/** A session with one blind round over models x, y, z, lettered z, x, y. */
function blindRound() {
  const sessionId = state().createSession();
  const roundId = state().addRound(sessionId, "哪个好", ["x", "y", "z"], ["z", "x", "y"]);
  return { sessionId, roundId };
}

describe("blind rounds and votes in the session store", () => {
  it("keeps the asking order in the answers and the letter order beside it", () => {
    blindRound();
    expect(firstRound().responses.map((r) => r.llmId)).toEqual(["x", "y", "z"]);
    expect(firstRound().blindOrder).toEqual(["z", "x", "y"]);
    expect(firstRound().isRevealed).toBeUndefined();
  });

  it("adds no blind members to a round sent with names", () => {
    const sessionId = state().createSession();
    state().addRound(sessionId, "hi", ["x"]);
    expect(Object.keys(firstRound())).toEqual(["id", "userMessage", "timestamp", "responses"]);
  });

  it("records one vote per round, changeable; a change after the reveal is not blind", () => {
    vi.useFakeTimers({ now: 1000, toFake: ["Date"] });
    const { sessionId, roundId } = blindRound();
    state().voteRound(sessionId, roundId, { kind: "win", llmId: "y" });
    expect(firstRound().vote).toEqual({ kind: "win", llmId: "y", at: 1000, isBlind: true });
    expect(firstRound().isRevealed).toBe(true);
    vi.setSystemTime(2000);
    state().voteRound(sessionId, roundId, { kind: "tie" });
    expect(firstRound().vote).toEqual({ kind: "tie", at: 2000, isBlind: false });
  });

  it("reveals without a vote; a vote then is a sighted one", () => {
    const { sessionId, roundId } = blindRound();
    state().revealRound(sessionId, roundId);
    expect(firstRound()).toMatchObject({ isRevealed: true });
    expect(firstRound().vote).toBeUndefined();
    state().voteRound(sessionId, roundId, { kind: "bothBad" });
    expect(firstRound().vote).toMatchObject({ kind: "bothBad", isBlind: false });
  });

  it("reads the order, the reveal and the vote back after a restart", async () => {
    const { sessionId, roundId } = blindRound();
    state().voteRound(sessionId, roundId, { kind: "win", llmId: "z" });
    stores = await freshStores();
    expect(firstRound()).toMatchObject({
      blindOrder: ["z", "x", "y"],
      isRevealed: true,
      vote: { kind: "win", llmId: "z", isBlind: true },
    });
  });
});
