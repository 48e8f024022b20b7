import { act, cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelConfig, Round } from "../../stores/types";
import { useConfigStore } from "../../stores/useConfigStore";
import { flushDraws } from "../markdown/drawQueue";
import { addModels, resetStores, response } from "../testing/resetStores";
import { RankBadge } from "./RankBadge";
import { ResponseCard } from "./ResponseCard";
import { RoundView } from "./RoundView";
import { SpeedStrip } from "./SpeedStrip";

beforeEach(resetStores);
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function mapOf(configs: ModelConfig[]) {
  return new Map(configs.map((c) => [c.id, c]));
}

function roundOf(responses: Round["responses"]): Round {
  return { id: "round-1", userMessage: "  hi\nthere ", timestamp: Date.now(), responses };
}

/** Cards in the order the grid shows them (by their `order`). */
const shownCards = (container: HTMLElement) =>
  [...container.querySelectorAll("article")].sort(
    (a, b) => Number(a.style.order) - Number(b.style.order),
  );
const cardNames = (container: HTMLElement) =>
  shownCards(container).map((a) => a.querySelector("header span.truncate")!.textContent);
const rankTexts = (container: HTMLElement) =>
  shownCards(container).map((a) => a.querySelector("[data-rank]")!.textContent);

describe("RoundView", () => {
  it("shows cards fastest first, without moving their elements", () => {
    const [a, b, c] = addModels("Alpha", "Beta", "Gamma");
    const round = roundOf([
      response(a.id, { status: "done", avgTps: 40 }),
      response(b.id),
      response(c.id, { status: "streaming", currentTps: 55 }),
    ]);
    const { container } = render(<RoundView round={round} configMap={mapOf([a, b, c])} />);
    const elements = [...container.querySelectorAll("article")];
    expect(cardNames(container)).toEqual(["Gamma", "Alpha", "Beta"]);
    // Running answers are ranked on their figures so far and marked so.
    expect(rankTexts(container)).toEqual(["🥇 #1暂", "🥈 #2", "🥉 #3暂"]);
    expect(elements.map((e) => e.querySelector("header span.truncate")!.textContent)).toEqual([
      "Alpha",
      "Beta",
      "Gamma",
    ]);
  });

  it("leaves out a model deleted after the round, keeping the ranks of the others", () => {
    const [a, b, c] = addModels("Alpha", "Beta", "Gamma");
    const round = roundOf([
      response(a.id, { status: "done", avgTps: 40 }),
      response(b.id, { status: "streaming", currentTps: 55 }),
      response(c.id),
    ]);
    const configs = mapOf([a, c]); // Beta was deleted
    const { container } = render(<RoundView round={round} configMap={configs} />);
    expect(cardNames(container)).toEqual(["Alpha", "Gamma"]);
    expect(rankTexts(container)).toEqual(["🥈 #2", "🥉 #3暂"]);
    expect(screen.getByText(/hi\s+there/).textContent).toBe("  hi\nthere ");
  });

  it.each([
    [1, "grid", "grid-cols-1"],
    [2, "grid", "grid-cols-1 md:grid-cols-2"],
    [5, "grid", "grid-cols-1 md:grid-cols-2 xl:grid-cols-3"],
    [5, "column", "grid-cols-1"],
  ] as const)("lays out %i responses (%s) in its column classes", (count, layout, classes) => {
    useConfigStore.getState().updateSettings({ cardLayout: layout });
    const configs = addModels(...["A", "B", "C", "D", "E"].slice(0, count));
    const round = roundOf(configs.map((c) => response(c.id)));
    const { container } = render(<RoundView round={round} configMap={mapOf(configs)} />);
    const columns = container
      .querySelector("[data-card-grid]")!
      .className.split(" ")
      .filter((name) => name.includes("grid-cols"));
    expect(columns.join(" ")).toBe(classes);
    if (count === 5) expect(rankTexts(container)[3]).toBe("#4暂");
  });
});

describe("RoundView ranking keys", () => {
  it.each([
    ["综合", ["Fast", "Slow", "Broken"]],
    ["首token", ["Slow", "Fast", "Broken"]],
    ["解码速度", ["Fast", "Slow", "Broken"]],
    ["总耗时", ["Slow", "Fast", "Broken"]],
  ])("%s orders the cards; a failed answer is last without a medal", (label, order) => {
    const [fast, slow, broken] = addModels("Fast", "Slow", "Broken");
    const round = roundOf([
      response(fast.id, {
        status: "done",
        ttft: 900,
        avgTps: 80,
        decodeTps: 120,
        totalTime: 3000,
      }),
      response(slow.id, { status: "done", ttft: 200, avgTps: 40, decodeTps: 45, totalTime: 2500 }),
      response(broken.id, { status: "error", ttft: 100, currentTps: 500, error: "x" }),
    ]);
    const { container } = render(
      <RoundView round={round} configMap={mapOf([fast, slow, broken])} />,
    );
    act(() => screen.getByRole("radio", { name: label }).click());
    expect(screen.getByRole("radio", { name: label }).getAttribute("aria-checked")).toBe("true");
    expect(cardNames(container)).toEqual(order);
    expect(rankTexts(container)[2]).toBe("#3");
  });
});

describe("ResponseCard figures", () => {
  it("shows the provider's count without ≈, the first answer time, decode speed and details", () => {
    const [model] = addModels("Thinker");
    render(
      <ResponseCard
        config={model}
        response={response(model.id, {
          status: "done",
          content: "答案",
          reasoning: "先想一想",
          ttft: 300,
          answerTtft: 1200,
          thinkingTime: 900,
          totalTime: 4000,
          totalTokens: 250,
          outputTokens: 321,
          avgTps: 80,
          decodeTps: 117,
          longestGap: 40,
          longestGapAt: 1500,
        })}
        rank={1}
      />,
    );
    screen.getByText("首字");
    screen.getByText("1.2s");
    screen.getByText("117 t/s");
    screen.getByText("321");
    // The reasoning is in its own section, folded since the answer has started.
    const reasoning = screen.getByRole("button", { name: /思考过程/ });
    expect(reasoning.textContent).toBe("思考过程4 字 · 900ms");
    expect(reasoning.getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByText("先想一想")).toBeNull();
    act(() => screen.getByRole("button", { name: "详情" }).click());
    const details = screen.getByRole("dialog", { name: "指标详情" });
    within(details).getByText("速度按服务商给出的 token 数计算。", { exact: false });
    expect(details.querySelector('[data-figure="最长停顿"] dd')!.textContent).toBe("40ms");
    act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    expect(screen.queryByRole("dialog", { name: "指标详情" })).toBeNull();
  });

  it("shows the estimate with ≈ while no count came, and the reasoning open until the answer starts", () => {
    const [model] = addModels("Thinker");
    const card = (content: string) => (
      <ResponseCard
        config={model}
        response={response(model.id, {
          status: "streaming",
          content,
          reasoning: "想",
          ttft: 300,
          totalTokens: 12,
        })}
        rank={1}
      />
    );
    const { rerender } = render(card(""));
    screen.getByText("≈12");
    screen.getByText("想");
    rerender(card("答"));
    // A live card is redrawn in its turn with the other live cards, not in the redraw that
    // brought the change.
    screen.getByText("想");
    act(flushDraws);
    expect(screen.queryByText("想")).toBeNull();
  });

  it.each([
    ["stops", { status: "streaming", stopped: true }, "streaming"],
    ["fails", { status: "error", error: "HTTP 500" }, "error"],
  ] as const)("shows an answer that %s in the redraw that brings it", (_, fields, status) => {
    const [model] = addModels("Fast");
    const card = (more: Parameters<typeof response>[1]) => (
      <ResponseCard config={model} response={response(model.id, more)} rank={1} />
    );
    const { rerender, container } = render(card({ status: "streaming", totalTokens: 12 }));
    rerender(card({ status: "streaming", totalTokens: 30 }));
    rerender(card({ ...fields, totalTokens: 40 }));
    const article = container.querySelector("article")!;
    expect(article.dataset.status).toBe(status);
    expect(container.querySelector('[data-figure="tokens"]')!.textContent).toBe("tokens≈40");
  });

  it("draws the end of an answer in its turn, like its live figures", () => {
    const [model] = addModels("Fast");
    const card = (more: Parameters<typeof response>[1]) => (
      <ResponseCard config={model} response={response(model.id, more)} rank={1} />
    );
    const { rerender, container } = render(card({ status: "streaming", totalTokens: 12 }));
    rerender(card({ status: "done", totalTokens: 40, avgTps: 80, totalTime: 500 }));
    const article = container.querySelector("article")!;
    expect(article.dataset.status).toBe("streaming");
    act(flushDraws);
    expect(article.dataset.status).toBe("done");
    // Once ended, a change shows at once.
    rerender(card({ status: "done", totalTokens: 40, avgTps: 81, totalTime: 500 }));
    screen.getByText(/均速 81 t\/s/);
  });
});

describe("ResponseCard faces", () => {
  it("pending: no metrics, empty speed grid, waiting indicator", () => {
    const [model] = addModels("Solo");
    render(<ResponseCard config={model} response={response(model.id)} rank={1} />);
    expect(screen.queryByText("首token")).toBeNull();
    screen.getByText("暂无输出");
    screen.getByText("等待响应…");
    screen.getByText("等待中");
    expect(screen.getByText("速度网格").textContent).toBe("速度网格");
  });

  it("streaming without dots shows one pulsing live dot in #333 and the counts", () => {
    const [model] = addModels("Solo");
    const { container } = render(
      <ResponseCard
        config={model}
        response={response(model.id, { status: "streaming", content: "x", ttft: 850 })}
        rank={1}
        dotSize={14}
      />,
    );
    const live = container.querySelector("[data-live-dot]") as HTMLElement;
    expect(live.style.backgroundColor).toBe("rgb(51, 51, 51)");
    expect(live.style.width).toBe("14px");
    screen.getByText("850ms");
    screen.getByText("0 格 · ≈0 tokens");
    screen.getByText("流式输出");
    // Legend squares keep 8 px (size-2) whatever the dot size.
    const legend = [...container.querySelectorAll("span.size-2")] as HTMLElement[];
    expect(legend).toHaveLength(4);
    for (const square of legend) expect(square.style.width).toBe("");
  });

  it("done: total time in the metrics, average in the answer title, no live dot", () => {
    const [model] = addModels("Solo");
    const { container } = render(
      <ResponseCard
        config={model}
        response={response(model.id, {
          status: "done",
          content: "ok",
          ttft: 999,
          totalTime: 12345,
          avgTps: 42,
          currentTps: 0,
          totalTokens: 7,
          speedDots: [{ color: "#4ade80" }, { color: "#f87171" }],
        })}
        rank={1}
        dotSize={14}
      />,
    );
    screen.getByText("耗时");
    screen.getByText("12.3s");
    screen.getByText("42 t/s"); // current is 0, so the average stands in
    screen.getByText("均速 42 t/s · 12.3s");
    screen.getByText("2 格 · ≈7 tokens");
    expect(container.querySelector("[data-live-dot]")).toBeNull();
    const dots = within(screen.getByRole("img")).getAllByText("", { selector: "span[style]" });
    expect(dots.map((d) => d.style.width)).toEqual(["14px", "14px"]);
    screen.getByText("完成");
  });

  it.each([
    ["with its text", "HTTP 500: boom", 1],
    ["without an empty box", "", 0],
  ])("error shows red status %s", (_name, error, boxes) => {
    const [model] = addModels("Solo");
    render(
      <ResponseCard
        config={model}
        response={response(model.id, { status: "error", error })}
        rank={1}
      />,
    );
    screen.getByText("错误");
    expect(screen.queryAllByRole("alert")).toHaveLength(boxes);
    if (boxes) expect(screen.getByRole("alert").textContent).toBe("HTTP 500boom");
  });
});

describe("SpeedStrip", () => {
  it("draws every dot in order, pulsing only the live dot while streaming", () => {
    const colors = Array.from({ length: 130 }, (_, i) => (i % 2 ? "#4ade80" : "#f87171"));
    const { container, rerender } = render(
      <SpeedStrip
        dots={colors.slice(0, 100).map((color) => ({ color }))}
        isStreaming
        dotSize={8}
      />,
    );
    rerender(<SpeedStrip dots={colors.map((color) => ({ color }))} isStreaming dotSize={8} />);
    const dots = [...container.querySelectorAll("[role=img] span[style]:not([data-live-dot])")];
    expect(dots.map((d) => (d as HTMLElement).style.backgroundColor)).toEqual(
      colors.map((c) => (c === "#4ade80" ? "rgb(74, 222, 128)" : "rgb(248, 113, 113)")),
    );
    // Earned dots stay still: one pulse a card is what the window can paint on every frame.
    const pulsing = container.querySelectorAll(".animate-pulse-dot");
    expect(pulsing).toHaveLength(1);
    expect(pulsing[0].hasAttribute("data-live-dot")).toBe(true);
  });
});

describe("RankBadge", () => {
  it("pops for 400 ms when its rank changes, not at first display; a change during the pop extends it", () => {
    vi.useFakeTimers();
    const { container, rerender } = render(<RankBadge rank={2} />);
    const badge = () => container.firstElementChild as HTMLElement;
    expect(badge().className).not.toContain("animate-rank-pop");
    rerender(<RankBadge rank={1} />);
    expect(badge().className).toContain("animate-rank-pop");
    expect(badge().textContent).toBe("🥇 #1");
    act(() => vi.advanceTimersByTime(300));
    rerender(<RankBadge rank={2} />);
    act(() => vi.advanceTimersByTime(300));
    expect(badge().className).toContain("animate-rank-pop");
    act(() => vi.advanceTimersByTime(100));
    expect(badge().className).not.toContain("animate-rank-pop");
  });
});
