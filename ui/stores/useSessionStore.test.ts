import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { envelopeOf, freshStores, resetPageGlobals } from "./testing/freshStores";
import type { ModelResponse } from "./types";

type Stores = Awaited<ReturnType<typeof freshStores>>;
let stores: Stores;
const state = () => stores.useSessionStore.getState();
const stored = () => localStorage.getItem("velmora-sessions");
const persisted = () =>
  envelopeOf({ sessions: state().sessions, currentSessionId: state().currentSessionId });

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

beforeEach(async () => {
  resetPageGlobals();
  stores = await freshStores();
});

afterEach(() => {
  vi.useRealTimers();
});

/** A session with one round for models a, b, c; returns the ids. */
function sessionWithRound(message = "hello") {
  const sessionId = state().createSession();
  const roundId = state().addRound(sessionId, message, ["a", "b", "c"]);
  return { sessionId, roundId };
}

function response(sessionId: string, roundId: string, llmId: string): ModelResponse {
  const session = state().sessions.find((s) => s.id === sessionId)!;
  return session.rounds.find((r) => r.id === roundId)!.responses.find((r) => r.llmId === llmId)!;
}

describe("sessions", () => {
  it("createSession puts a new titled session first and selects it", () => {
    vi.useFakeTimers({ now: 1_700_000_000_000, toFake: ["Date"] });
    const first = state().createSession();
    const second = state().createSession();
    expect(state().sessions.map((s) => s.id)).toEqual([second, first]);
    expect(state().currentSessionId).toBe(second);
    expect(state().sessions[0]).toEqual({
      id: second,
      title: "新对话",
      createdAt: 1_700_000_000_000,
      updatedAt: 1_700_000_000_000,
      rounds: [],
    });
    expect(Object.keys(state().sessions[0])).toEqual([
      "id",
      "title",
      "createdAt",
      "updatedAt",
      "rounds",
    ]);
    expect(second).toMatch(UUID_V4);
    expect(stored()).toBe(persisted());
  });

  // Sessions are created oldest first, so the list reads [s3, s2, s1].
  it.each([
    { deleted: 2, current: 2, expected: 3, remaining: [3, 1] },
    { deleted: 3, current: 3, expected: 2, remaining: [2, 1] },
    { deleted: 1, current: 3, expected: 3, remaining: [3, 2] },
    { deleted: 9, current: 2, expected: 2, remaining: [3, 2, 1] },
  ])("deleting s$deleted while s$current is current selects s$expected", (c) => {
    const ids = [state().createSession(), state().createSession(), state().createSession()];
    const id = (n: number) => ids[n - 1] ?? "missing";
    state().setCurrentSession(id(c.current));
    state().deleteSession(id(c.deleted));
    expect(state().sessions.map((s) => s.id)).toEqual(c.remaining.map(id));
    expect(state().currentSessionId).toBe(id(c.expected));
    expect(stored()).toBe(persisted());
  });

  it("deleting the last session leaves no current session", () => {
    const only = state().createSession();
    state().deleteSession(only);
    expect(state().sessions).toEqual([]);
    expect(state().currentSessionId).toBeNull();
    expect(stored()).toBe(envelopeOf({ sessions: [], currentSessionId: null }));
  });

  it("setCurrentSession takes any id without checking", () => {
    state().setCurrentSession("no-such-session");
    expect(state().currentSessionId).toBe("no-such-session");
  });

  it("renameSession changes only the title; the first message's title replaces it", () => {
    vi.useFakeTimers({ now: 1000, toFake: ["Date"] });
    const id = state().createSession();
    vi.setSystemTime(5000);
    state().renameSession(id, "我的标题");
    expect(state().sessions[0]).toMatchObject({
      title: "我的标题",
      createdAt: 1000,
      updatedAt: 1000,
    });
    state().addRound(id, "第一条消息", ["m"]);
    expect(state().sessions[0]).toMatchObject({ title: "第一条消息", updatedAt: 5000 });
    state().addRound(id, "第二条消息", ["m"]);
    expect(state().sessions[0].title).toBe("第一条消息");
  });
});

describe("rounds and responses", () => {
  const thirty = "123456789012345678901234567890";
  it.each([
    { name: "exactly 30 units", message: thirty, title: thirty },
    { name: "31 units", message: thirty + "X", title: thirty + "…" },
    { name: "short, with a line break", message: "a\nb", title: "a\nb" },
    { name: "Chinese, 31 characters", message: "汉".repeat(31), title: "汉".repeat(30) + "…" },
    // A character outside the BMP straddling the cut is left out whole instead of split.
    {
      name: "surrogate pair across the cut",
      message: "x".repeat(29) + "😀" + "y",
      title: "x".repeat(29) + "…",
    },
  ])("the first message names the session: $name", ({ message, title }) => {
    const id = state().createSession();
    state().addRound(id, message, ["m"]);
    expect(state().sessions[0].title).toBe(title);
  });

  it("addRound appends a round with one fresh pending response per model, in order", () => {
    vi.useFakeTimers({ now: 2000, toFake: ["Date"] });
    const { sessionId, roundId } = sessionWithRound("hi");
    const round = state().sessions[0].rounds[0];
    expect(round.id).toBe(roundId);
    expect(round).toMatchObject({ userMessage: "hi", timestamp: 2000 });
    expect(Object.keys(round)).toEqual(["id", "userMessage", "timestamp", "responses"]);
    expect(round.responses.map((r) => r.llmId)).toEqual(["a", "b", "c"]);
    for (const r of round.responses) {
      expect(Object.keys(r)).toEqual([
        "llmId",
        "content",
        "status",
        "ttft",
        "totalTime",
        "totalTokens",
        "avgTps",
        "currentTps",
        "speedDots",
        "tokenBuffer",
      ]);
      expect(r).toMatchObject({
        content: "",
        status: "pending",
        ttft: 0,
        totalTime: 0,
        totalTokens: 0,
      });
      expect(r).toMatchObject({ avgTps: 0, currentTps: 0, speedDots: [], tokenBuffer: 0 });
    }
    expect(state().sessions[0].updatedAt).toBe(2000);
    state().addRound(sessionId, "again", ["a"]);
    expect(state().sessions[0].rounds.map((r) => r.userMessage)).toEqual(["hi", "again"]);
    expect(stored()).toBe(persisted());
  });

  it("appendContent adds text and dots, sets the figures and status streaming", async () => {
    const { sessionId, roundId } = sessionWithRound();
    state().appendContent(sessionId, roundId, "b", "Hel", [{ color: "#f87171" }], 7, 1);
    state().appendContent(
      sessionId,
      roundId,
      "b",
      "lo",
      [{ color: "#4ade80" }, { color: "#4ade80" }],
      9,
      1,
    );
    expect(response(sessionId, roundId, "b")).toMatchObject({
      content: "Hello",
      status: "streaming",
      currentTps: 9,
      totalTokens: 1,
      speedDots: [{ color: "#f87171" }, { color: "#4ade80" }, { color: "#4ade80" }],
    });
    // Empty text and no dots still mark the response as streaming.
    state().appendContent(sessionId, roundId, "c", "", [], 4, 0);
    expect(response(sessionId, roundId, "c")).toMatchObject({ status: "streaming", currentTps: 4 });
    await stores.flushPendingWrites();
    expect(stored()).toBe(persisted());
  });

  it("finalizeResponse keeps currentTps; setResponseError keeps what arrived", () => {
    const { sessionId, roundId } = sessionWithRound();
    state().appendContent(sessionId, roundId, "a", "partial", [], 42, 2);
    state().finalizeResponse(sessionId, roundId, "a", 1500, 30);
    expect(response(sessionId, roundId, "a")).toMatchObject({
      status: "done",
      totalTime: 1500,
      avgTps: 30,
      currentTps: 42,
      content: "partial",
    });
    state().appendContent(sessionId, roundId, "b", "half", [{ color: "#fbbf24" }], 5, 1);
    state().setResponseError(sessionId, roundId, "b", "HTTP 500: boom");
    const failed = response(sessionId, roundId, "b");
    expect(failed).toMatchObject({
      status: "error",
      error: "HTTP 500: boom",
      content: "half",
      currentTps: 5,
    });
    expect(Object.keys(failed).at(-1)).toBe("error");
    state().finalizeResponse(sessionId, roundId, "c", 0, 0);
    expect(response(sessionId, roundId, "c")).toMatchObject({ status: "done", content: "" });
    expect(stored()).toBe(persisted());
  });

  it("updateResponse replaces only the given fields", () => {
    const { sessionId, roundId } = sessionWithRound();
    state().updateResponse(sessionId, roundId, "a", { ttft: 321 });
    expect(response(sessionId, roundId, "a")).toMatchObject({
      ttft: 321,
      status: "pending",
      content: "",
    });
  });

  it("an update copies only the path to the changed response", () => {
    const { sessionId, roundId } = sessionWithRound();
    const other = state().createSession();
    state().addRound(other, "other", ["a"]);
    state().setCurrentSession(sessionId);
    const before = state().sessions;
    const target = before.find((s) => s.id === sessionId)!;
    const untouched = before.find((s) => s.id === other)!;
    const [ra, rb, rc] = target.rounds[0].responses;

    state().appendContent(sessionId, roundId, "b", "x", [], 1, 0);

    const after = state().sessions;
    const changed = after.find((s) => s.id === sessionId)!;
    expect(after).not.toBe(before);
    expect(after.find((s) => s.id === other)).toBe(untouched);
    expect(changed).not.toBe(target);
    expect(changed.rounds[0]).not.toBe(target.rounds[0]);
    expect(changed.rounds[0].responses).not.toBe(target.rounds[0].responses);
    expect(changed.rounds[0].responses[0]).toBe(ra);
    expect(changed.rounds[0].responses[1]).not.toBe(rb);
    expect(changed.rounds[0].responses[2]).toBe(rc);
    expect(rb.content).toBe(""); // the old record was not changed in place
  });

  it.each([
    ["session", "nope", "round", "a"],
    ["round", "session", "nope", "a"],
    ["model", "session", "round", "nope"],
  ])("operations on a missing %s change no record", (_what, s, r, m) => {
    const ids = sessionWithRound();
    const pick = (v: string) => (v === "session" ? ids.sessionId : v === "round" ? ids.roundId : v);
    const before = state().sessions;
    state().appendContent(pick(s), pick(r), pick(m), "x", [{ color: "#fff" }], 1, 1);
    state().updateResponse(pick(s), pick(r), pick(m), { ttft: 5 });
    state().setResponseError(pick(s), pick(r), pick(m), "e");
    state().finalizeResponse(pick(s), pick(r), pick(m), 1, 1);
    expect(state().sessions).toBe(before);
  });

  it("a finalizeResponse that finds nothing writes nothing", () => {
    sessionWithRound();
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    state().finalizeResponse("nope", "nope", "nope", 1, 1);
    expect(setItem).not.toHaveBeenCalled();
  });
});
