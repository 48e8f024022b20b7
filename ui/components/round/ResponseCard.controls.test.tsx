import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelResponse, Round } from "../../stores/types";
import { useConfigStore } from "../../stores/useConfigStore";
import { useSessionStore } from "../../stores/useSessionStore";
import { addModels, resetStores, response } from "../testing/resetStores";
import { RoundActionsContext } from "./roundActions";
import { RoundView } from "./RoundView";

// A card's own controls inside its round: stop or retry its model, copy, choose, expand.

beforeEach(() => {
  resetStores();
  Element.prototype.scrollIntoView = () => {};
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function renderRound(responses: (ids: string[]) => ModelResponse[], isLast = true) {
  const configs = addModels("Alpha", "Beta");
  const sessionId = useSessionStore.getState().createSession();
  const roundId = useSessionStore.getState().addRound(
    sessionId,
    "问",
    configs.map((c) => c.id),
  );
  const round = (): Round =>
    useSessionStore.getState().sessions[0].rounds.find((r) => r.id === roundId)!;
  useSessionStore.setState((state) => ({
    sessions: [
      {
        ...state.sessions[0],
        rounds: [{ ...round(), responses: responses(configs.map((c) => c.id)) }],
      },
    ],
  }));
  const actions = { stopResponse: vi.fn(), retryResponse: vi.fn() };
  const configMap = new Map(configs.map((c) => [c.id, c]));
  const view = () => (
    <RoundActionsContext.Provider value={actions}>
      <RoundView round={round()} configMap={configMap} sessionId={sessionId} isLast={isLast} />
    </RoundActionsContext.Provider>
  );
  const result = render(view());
  const card = (name: string) => screen.getByRole("article", { name: `${name} 的回答` });
  return {
    ids: configs.map((c) => c.id),
    roundId,
    round,
    actions,
    card,
    rerender: () => result.rerender(view()),
  };
}

describe("card controls", () => {
  it("a running card offers stop, a finished one retry; each names its own model", () => {
    const t = renderRound(([a, b]) => [
      response(a, { status: "streaming", content: "x", currentTps: 5 }),
      response(b, { status: "error", error: "HTTP 429: {}" }),
    ]);
    expect(within(t.card("Beta")).queryByRole("button", { name: "停止此模型" })).toBeNull();
    fireEvent.click(within(t.card("Alpha")).getByRole("button", { name: "停止此模型" }));
    expect(t.actions.stopResponse).toHaveBeenCalledWith(t.roundId, t.ids[0]);
    const retry = within(t.card("Beta")).getByRole("button", { name: "重试" });
    expect(retry.title).toContain("旧回答不保留");
    fireEvent.click(retry);
    expect(t.actions.retryResponse).toHaveBeenCalledWith(t.roundId, t.ids[1]);
  });

  it("a stopped answer shows 已停止 beside its status; one stopped before any text only the tag", () => {
    const t = renderRound(([a, b]) => [
      response(a, { status: "done", content: "一半", stopped: true }),
      response(b, { status: "error", error: "已停止", stopped: true }),
    ]);
    within(t.card("Alpha")).getByText("完成");
    within(t.card("Alpha")).getByText("已停止");
    within(t.card("Beta")).getByText("已停止");
    expect(within(t.card("Beta")).queryByText("错误")).toBeNull();
    expect(within(t.card("Beta")).queryByRole("alert")).toBeNull();
  });

  it("以此继续 marks the chosen card and stores the choice; choosing it again clears it", () => {
    const t = renderRound(([a, b]) => [
      response(a, { status: "done", content: "A 的回答" }),
      response(b, { status: "done", content: "B 的回答", stopped: true }),
    ]);
    fireEvent.click(within(t.card("Beta")).getByRole("button", { name: "以此继续" }));
    expect(t.round().chosenLlmId).toBe(t.ids[1]);
    t.rerender();
    expect(t.card("Beta").hasAttribute("data-chosen")).toBe(true);
    within(t.card("Beta")).getByText("下一轮以此回答继续");
    fireEvent.click(within(t.card("Beta")).getByRole("button", { name: "已选用" }));
    expect(t.round().chosenLlmId).toBeUndefined();
  });

  it("only the newest round offers the choice, and only for answers with text", () => {
    renderRound(
      ([a, b]) => [
        response(a, { status: "done", content: "A" }),
        response(b, { status: "error", error: "HTTP 500: x" }),
      ],
      false,
    );
    expect(screen.queryByRole("button", { name: "以此继续" })).toBeNull();
    cleanup();
    resetStores();
    const u = renderRound(([a, b]) => [
      response(a, { status: "done", content: "A" }),
      response(b, { status: "error", error: "HTTP 500: x" }),
    ]);
    within(u.card("Alpha")).getByRole("button", { name: "以此继续" });
    expect(within(u.card("Beta")).queryByRole("button", { name: "以此继续" })).toBeNull();
  });

  it("copies the answer's Markdown source and confirms for 2 s", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.assign(navigator, { clipboard: { writeText } });
    const t = renderRound(([a, b]) => [
      response(a, { status: "done", content: "**粗体** 与 `code`" }),
      response(b),
    ]);
    await act(async () => {
      fireEvent.click(within(t.card("Alpha")).getByRole("button", { name: "复制回答" }));
    });
    expect(writeText).toHaveBeenCalledWith("**粗体** 与 `code`");
    within(t.card("Alpha")).getByRole("button", { name: "已复制" });
    act(() => vi.advanceTimersByTime(2000));
    within(t.card("Alpha")).getByRole("button", { name: "复制回答" });
  });

  it("expands one card to the full width and Escape closes it", () => {
    const t = renderRound(([a, b]) => [
      response(a, { status: "done", content: "A" }),
      response(b, { status: "done", content: "B" }),
    ]);
    fireEvent.click(within(t.card("Beta")).getByRole("button", { name: "放大阅读" }));
    expect(t.card("Beta").className).toContain("col-span-full");
    expect(t.card("Alpha").className).not.toContain("col-span-full");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(t.card("Beta").className).not.toContain("col-span-full");
    within(t.card("Beta")).getByRole("button", { name: "放大阅读" });
  });
});

describe("error box", () => {
  it("shows the provider's message with the status, and the raw body behind 详情", () => {
    const raw = `HTTP 429: {"error":{"message":"Rate limit reached","type":"requests"}}`;
    const t = renderRound(([a, b]) => [response(a, { status: "error", error: raw }), response(b)]);
    const box = within(t.card("Alpha")).getByRole("alert");
    within(box).getByText("HTTP 429");
    within(box).getByText("Rate limit reached");
    expect(within(box).queryByText(raw)).toBeNull();
    fireEvent.click(within(box).getByRole("button", { name: "详情" }));
    within(box).getByText(raw);
  });

  it("offers to turn the token counts off and retry where the server refused them", () => {
    const refused =
      'HTTP 400: {"error":{"message":"Unrecognized request argument supplied: stream_options"}}';
    const t = renderRound(([a, b]) => [
      response(a, { status: "error", error: refused }),
      response(b, { status: "error", error: 'HTTP 400: {"error":{"message":"bad model"}}' }),
    ]);
    const fix = { name: "关闭 token 统计并重试" };
    expect(within(t.card("Beta")).queryByRole("button", fix)).toBeNull();
    within(t.card("Alpha")).getByText("该服务不接受 token 统计请求（stream_options）。");
    fireEvent.click(within(t.card("Alpha")).getByRole("button", fix));
    const [alpha, beta] = useConfigStore.getState().configs;
    expect([alpha.includeUsage, beta.includeUsage]).toEqual([false, true]);
    expect(t.actions.retryResponse).toHaveBeenCalledWith(t.roundId, t.ids[0]);
  });
});
