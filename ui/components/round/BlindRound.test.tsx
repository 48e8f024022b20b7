import { cleanup, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ModelConfig, ModelResponse, Round } from "../../stores/types";
import { useSessionStore } from "../../stores/useSessionStore";
import { addModels, resetStores, response } from "../testing/resetStores";
import { RoundView } from "./RoundView";
import { useBlindCards } from "./useBlindCards";

// A blind round on screen: letters in the stored order, and the vote only once every answer ended.

beforeEach(() => {
  resetStores();
  // The vote is cast in the session on screen, which is the current one.
  useSessionStore.getState().createSession();
});
afterEach(cleanup);

const mapOf = (configs: ModelConfig[]) => new Map(configs.map((c) => [c.id, c]));
const blindRound = (responses: ModelResponse[], blindOrder: string[]): Round => ({
  id: "round-1",
  userMessage: "hi",
  timestamp: 0,
  responses,
  blindOrder,
});
const headers = (container: HTMLElement) =>
  [...container.querySelectorAll("article header")].map((h) => h.textContent ?? "");
const cardNames = (container: HTMLElement) =>
  [...container.querySelectorAll("article header > div:first-child span.font-medium")].map(
    (span) => span.textContent,
  );

describe("blind round view", () => {
  it("lists the cards by letter, in the page and on screen, with no name", () => {
    const [a, b, c] = addModels("Alpha", "Beta", "Gamma");
    const round = blindRound(
      [
        response(a.id, { status: "done" }),
        response(b.id, { status: "done" }),
        response(c.id, { status: "done" }),
      ],
      [c.id, a.id, b.id],
    );
    const { container } = render(<RoundView round={round} configMap={mapOf([a, b, c])} />);
    expect(cardNames(container)).toEqual(["模型 A", "模型 B", "模型 C"]);
    expect(container.textContent).not.toMatch(/Alpha|Beta|Gamma/);
    const orders = [...container.querySelectorAll("article")].map(
      (el) => (el as HTMLElement).style.order,
    );
    expect(orders).toEqual(["0", "1", "2"]);
  });

  it.each([
    ["streaming", false],
    ["pending", false],
    ["done", true],
    ["error", true],
  ] as const)("with one answer %s the vote is shown: %s", (status, isShown) => {
    const [a, b] = addModels("Alpha", "Beta");
    const round = blindRound(
      [response(a.id, { status: "done" }), response(b.id, { status: status })],
      [b.id, a.id],
    );
    render(<RoundView round={round} configMap={mapOf([a, b])} />);
    expect(screen.queryByText("哪个更好？") !== null).toBe(isShown);
  });

  it("shows the names in letter order once revealed", () => {
    const [a, b] = addModels("Alpha", "Beta");
    const round = {
      ...blindRound(
        [response(a.id, { status: "done" }), response(b.id, { status: "done" })],
        [b.id, a.id],
      ),
      isRevealed: true,
    };
    const { container } = render(<RoundView round={round} configMap={mapOf([a, b])} />);
    expect(headers(container).map((t) => t.match(/Alpha|Beta/)?.[0])).toEqual(["Beta", "Alpha"]);
  });

  it("keeps the cards' blind views while text streams in, so unchanged cards are not redrawn", () => {
    const [a, b] = addModels("Alpha", "Beta");
    const first = blindRound([response(a.id), response(b.id)], [b.id, a.id]);
    const { result, rerender } = renderHook(({ round }) => useBlindCards(round), {
      initialProps: { round: first },
    });
    const views = result.current;
    const streamed = {
      ...first,
      responses: [response(a.id, { content: "x" }), first.responses[1]],
    };
    rerender({ round: streamed });
    expect(result.current).toBe(views);
    rerender({ round: { ...streamed, isRevealed: true } });
    expect(result.current).not.toBe(views);
    expect(result.current?.get(b.id)).toEqual({ index: 0, isHidden: false, hidesSpeed: false });
  });
});
