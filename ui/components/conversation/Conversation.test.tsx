import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { flushDraws } from "../markdown/drawQueue";
import { useSessionStore } from "../../stores/useSessionStore";
import { AppRoot } from "../AppRoot";
import { addModels, resetStores } from "../testing/resetStores";
import { OPENING_ROUNDS } from "./roundWindow";

beforeAll(() => {
  // jsdom lays nothing out; the view only asks for the end marker to be shown.
  Element.prototype.scrollIntoView = () => {};
});
beforeEach(resetStores);
afterEach(cleanup);

function sessionOf(rounds: number): string {
  const [model] = addModels("Alpha");
  const store = useSessionStore.getState();
  const sessionId = store.createSession();
  for (let index = 0; index < rounds; index++) {
    store.addRound(sessionId, `问题 ${index + 1}`, [model.id]);
  }
  return sessionId;
}

/** Three finished rounds, each answered by Alpha and Beta in Markdown ("**回答 n**"). */
function answeredSession() {
  const [first, second] = addModels("Alpha", "Beta");
  const store = useSessionStore.getState();
  const sessionId = store.createSession();
  for (let index = 0; index < 3; index++) {
    const roundId = store.addRound(sessionId, `问题 ${index + 1}`, [first.id, second.id]);
    for (const model of [first, second]) {
      store.updateResponse(sessionId, roundId, model.id, {
        content: `**回答 ${index + 1}**`,
        status: "done",
      });
    }
  }
  return { first, store, sessionId };
}

const shownQuestions = () =>
  [...document.querySelectorAll("section[data-round-id] p")]
    .map((p) => p.textContent ?? "")
    .filter((text) => text.startsWith("问题"));

const questions = (from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, offset) => `问题 ${from + offset}`);

/** Lets a window opened at the end draw the rest of its opening rounds, one a frame. */
async function drawOpeningRounds(): Promise<void> {
  for (let step = 0; step < OPENING_ROUNDS; step++) {
    await act(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0))));
  }
}

describe("Conversation", () => {
  it.each([
    ["a short conversation wholly", 3, questions(1, 3)],
    ["a long conversation from its newest rounds", 200, questions(200 - OPENING_ROUNDS + 1, 200)],
  ])("draws %s, the newest round in the first frame", async (_, rounds, expected) => {
    sessionOf(rounds);
    render(<AppRoot />);
    expect(shownQuestions()).toEqual([`问题 ${rounds}`]);
    await drawOpeningRounds();
    expect(shownQuestions()).toEqual(expected);
  });

  it("draws a round added at the end, and another session from its newest rounds", async () => {
    const [model] = addModels("Alpha");
    const store = useSessionStore.getState();
    const older = store.createSession();
    for (let index = 0; index < 50; index++) store.addRound(older, `问题 ${index + 1}`, []);
    const newer = store.createSession();
    store.addRound(newer, "问题 1", [model.id]);
    render(<AppRoot />);
    expect(shownQuestions()).toEqual(["问题 1"]);

    act(() => void useSessionStore.getState().addRound(newer, "问题 2", [model.id]));
    expect(shownQuestions()).toEqual(questions(1, 2));

    act(() => useSessionStore.getState().setCurrentSession(older));
    expect(shownQuestions()).toEqual(["问题 50"]);
    await drawOpeningRounds();
    expect(shownQuestions()).toEqual(questions(50 - OPENING_ROUNDS + 1, 50));
  });

  it("opens with the stored answers on screen drawn, and draws the others in turn", async () => {
    const { first, store, sessionId } = answeredSession();
    // The newest round is what the opened conversation shows; jsdom lays nothing out.
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (
      this: Element,
    ) {
      const rounds = document.querySelectorAll("section[data-round-id]");
      const isNewest = this.closest("section[data-round-id]") === rounds[rounds.length - 1];
      return new DOMRect(0, isNewest ? 100 : -2000, 300, 200);
    });
    render(<AppRoot />);
    const drawnAnswers = () =>
      [...document.querySelectorAll(".markdown-answer strong")].map((b) => b.textContent);
    // The first frame draws the newest round alone, its answers on screen drawn.
    expect(drawnAnswers()).toEqual(["回答 3", "回答 3"]);
    expect(document.querySelectorAll("[data-testid=answer-awaiting-draw]")).toHaveLength(0);
    // The rounds above come in the frames after, their answers drawn in their turn.
    await drawOpeningRounds();
    expect(shownQuestions()).toEqual(questions(1, 3));

    act(flushDraws);
    expect(drawnAnswers()).toEqual(["回答 1", "回答 1", "回答 2", "回答 2", "回答 3", "回答 3"]);

    // A round sent now streams into its cards as ever: its text is drawn as it arrives.
    const roundId = store.addRound(sessionId, "问题 4", [first.id]);
    act(() => {
      store.updateResponse(sessionId, roundId, first.id, { status: "streaming" });
      store.appendContent(sessionId, roundId, first.id, "**回答 4**", [], 0, 0);
    });
    act(flushDraws);
    expect(drawnAnswers()).toContain("回答 4");
    expect(document.querySelectorAll("[data-testid=answer-awaiting-draw]")).toHaveLength(0);
  });

  it("draws the stored answers of an opening round drawn on screen above the first frame's", () => {
    answeredSession();
    // A window tall enough for every round: all are on screen once drawn.
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockReturnValue(
      new DOMRect(0, 100, 300, 200),
    );
    // Frames and timers by hand; the draw queue's own tasks do not run meanwhile.
    vi.useFakeTimers({
      toFake: ["requestAnimationFrame", "cancelAnimationFrame", "setTimeout", "clearTimeout"],
    });
    try {
      render(<AppRoot />);
      const drawnAnswers = () =>
        [...document.querySelectorAll(".markdown-answer strong")].map((b) => b.textContent);
      expect(drawnAnswers()).toEqual(["回答 3", "回答 3"]);
      act(() => {
        vi.advanceTimersToNextFrame();
        vi.advanceTimersByTime(1);
      });
      expect(shownQuestions()).toEqual(questions(2, 3));
      expect(drawnAnswers()).toEqual(["回答 2", "回答 2", "回答 3", "回答 3"]);
      expect(document.querySelectorAll("[data-testid=answer-awaiting-draw]")).toHaveLength(0);
    } finally {
      vi.useRealTimers();
    }
  });
});
