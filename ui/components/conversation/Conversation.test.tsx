import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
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

const shownQuestions = () =>
  [...document.querySelectorAll("section[data-round-id] p")]
    .map((p) => p.textContent ?? "")
    .filter((text) => text.startsWith("问题"));

const questions = (from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, offset) => `问题 ${from + offset}`);

describe("Conversation", () => {
  it.each([
    ["a short conversation wholly", 3, questions(1, 3)],
    ["a long conversation from its newest rounds", 200, questions(200 - OPENING_ROUNDS + 1, 200)],
  ])("draws %s", (_, rounds, expected) => {
    sessionOf(rounds);
    render(<AppRoot />);
    expect(shownQuestions()).toEqual(expected);
  });

  it("draws a round added at the end, and another session from its newest rounds", () => {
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
    expect(shownQuestions()).toEqual(questions(50 - OPENING_ROUNDS + 1, 50));
  });
});
