import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHistoryHost } from "../stores/history/testing/fakeHistoryHost";
import { resetPageGlobals } from "../stores/testing/freshStores";

// The views over the host's history: the sidebar's search and opening a hit, and the
// conversation reading older rounds as the user comes near its top.

let host: FakeHistoryHost;

/**
 * An observer that reports one edge of the conversation (its `data-testid`) as near the visible
 * area, as a user scrolling up ("earlier-rounds") or down ("later-rounds") would. jsdom lays
 * nothing out: every box it reports is empty.
 */
function observerNear(edge: string) {
  return class NearObserver {
    constructor(private readonly callback: IntersectionObserverCallback) {}
    observe(target: Element) {
      queueMicrotask(() =>
        this.callback(
          [
            {
              target,
              isIntersecting: target.getAttribute("data-testid") === edge,
              boundingClientRect: target.getBoundingClientRect(),
            } as IntersectionObserverEntry,
          ],
          this as unknown as IntersectionObserver,
        ),
      );
    }
    disconnect() {}
    unobserve() {}
  };
}
const NearObserver = observerNear("earlier-rounds");

beforeAll(() => {
  Element.prototype.scrollIntoView = () => {};
});

beforeEach(() => {
  resetPageGlobals();
  host = new FakeHistoryHost();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

async function renderApp(seed?: (modelIds: string[]) => void) {
  window.__VELMORA_IPC__ = host;
  vi.resetModules();
  const { useConfigStore } = await import("../stores/useConfigStore");
  const { DEFAULT_MODEL_CONFIG } = await import("../stores/presets");
  const ids = ["Alpha", "Beta"].map((name) =>
    useConfigStore
      .getState()
      // Each its own model id: the leaderboard joins configs of one model id and host.
      .addConfig({
        ...DEFAULT_MODEL_CONFIG,
        name,
        model: `sim-${name.toLowerCase()}`,
        baseUrl: "http://127.0.0.1:9/v1",
      }),
  );
  seed?.(ids);
  window.__VELMORA_BOOT__ = { history: host.boot() };
  const { AppRoot } = await import("./AppRoot");
  const { useSessionStore } = await import("../stores/useSessionStore");
  render(<AppRoot />);
  return useSessionStore;
}

const drawnQuestions = () =>
  [...document.querySelectorAll("section[data-round-id] p")]
    .map((p) => p.textContent ?? "")
    .filter((text) => text.startsWith("问题"));

describe("history views", () => {
  it("finds rounds in the whole history and opens a hit at its round", async () => {
    host.seedSession("long", 120);
    host.session("long").rounds[6].responses[0].content = "关于量子纠缠的回答";
    host.seedSession("now", 2);
    host.currentSessionId = "now";
    const store = await renderApp();

    const box = screen.getByPlaceholderText("搜索对话");
    fireEvent.change(box, { target: { value: "量子纠缠" } });
    const hit = await screen.findByRole("button", { name: /量子纠缠/ });
    expect([...hit.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["量子纠缠"]);
    expect(hit.textContent).toContain("会话 long");
    expect(host.calls.find((c) => c.cmd === "history_search")?.args).toEqual({ query: "量子纠缠" });

    fireEvent.click(hit);
    await vi.waitFor(() => expect(drawnQuestions()[0]).toBe("问题 7"));
    expect(store.getState().currentSessionId).toBe("long");
    expect(document.querySelector("[data-round-id='long-r7']")).not.toBeNull();
  });

  it("the leaderboard counts voted rounds the page does not hold", async () => {
    await renderApp(([alpha, beta]) => {
      host.seedSession("voted", 80, [alpha, beta]);
      host
        .session("voted")
        .rounds.slice(0, 5)
        .forEach((round, index) => {
          round.vote = { kind: "win", llmId: index < 4 ? alpha : beta, at: 1, isBlind: true };
        });
      host.currentSessionId = "voted";
    });
    fireEvent.click(screen.getByRole("button", { name: "排行榜" }));
    const alphaRow = await screen.findByRole("row", { name: /Alpha/ });
    const cells = [...alphaRow.querySelectorAll("td")].map((td) => td.textContent);
    // 胜, 负, 平 after the rating and its interval.
    expect(cells.slice(4, 7)).toEqual(["4", "1", "0"]);
    expect(host.calls.some((c) => c.cmd === "history_voted_rounds")).toBe(true);
  });

  it("says when nothing is found", async () => {
    host.seedSession("s", 3);
    host.currentSessionId = "s";
    await renderApp();
    fireEvent.change(screen.getByPlaceholderText("搜索对话"), { target: { value: "不存在的词" } });
    expect(await screen.findByText("没有找到匹配的对话")).toBeTruthy();
  });

  it("reads older rounds when the top comes near, saying so meanwhile", async () => {
    vi.stubGlobal("IntersectionObserver", NearObserver);
    host.seedSession("long", 45);
    host.currentSessionId = "long";
    // The host answers the read only when released: the text stands above the rounds.
    const release = holdRoundReads();
    const store = await renderApp();
    expect(store.getState().sessions[0].rounds).toHaveLength(30);
    await vi.waitFor(() => expect(screen.getByText("正在加载更早的对话…")).toBeTruthy());
    await act(async () => release());
    await vi.waitFor(() => expect(store.getState().sessions[0].rounds).toHaveLength(45));
    expect(store.getState().sessions[0].hasEarlier).toBe(false);
    await vi.waitFor(() => expect(screen.queryByText("正在加载更早的对话…")).toBeNull());
    // The window keeps paging up through what arrived, to the first round.
    await vi.waitFor(() => expect(drawnQuestions()[0]).toBe("问题 1"));
  });
});

describe("a search hit far back in a long session", () => {
  /** Opens the hit on round 40 of `rounds` from the sidebar. */
  async function openFarHit(rounds = 300) {
    host.seedSession("long", rounds);
    host.session("long").rounds[39].responses[0].content = "关于量子纠缠的回答";
    host.seedSession("now", 2);
    host.currentSessionId = "now";
    const store = await renderApp();
    fireEvent.change(screen.getByPlaceholderText("搜索对话"), { target: { value: "量子纠缠" } });
    fireEvent.click(await screen.findByRole("button", { name: /量子纠缠/ }));
    await vi.waitFor(() => expect(drawnQuestions()[0]).toBe("问题 40"));
    const long = () => store.getState().sessions.find((s) => s.id === "long")!;
    return { store, long };
  }

  it("holds a window around the hit, not every round to the newest", async () => {
    const { long } = await openFarHit();
    expect(long().rounds.map((r) => r.userMessage)).toEqual(
      Array.from({ length: 30 }, (_, i) => `问题 ${25 + i}`),
    );
    expect(long().hasLater).toBe(true);
    expect(host.roundReads.map((r) => r.around)).toEqual(["long-r40"]);
    // No round past the window is drawn, and nothing says it is the last.
    expect(screen.getByTestId("later-rounds")).toBeTruthy();
  });

  it("scrolling down reads newer rounds, saying so, and lets go of those far above", async () => {
    vi.stubGlobal("IntersectionObserver", observerNear("later-rounds"));
    const release = holdRoundReads({ after: true });
    const { store, long } = await openFarHit(160);
    let mostHeld = 0;
    const unsubscribe = store.subscribe(() => {
      mostHeld = Math.max(mostHeld, long().rounds.length);
    });
    await vi.waitFor(() => expect(screen.getByText("正在加载更新的对话…")).toBeTruthy());
    await act(async () => release());
    // The window pages down through what arrives, to the newest round.
    await vi.waitFor(() => expect(drawnQuestions().at(-1)).toBe("问题 160"), { timeout: 10_000 });
    unsubscribe();
    expect(long().hasLater).toBeUndefined();
    expect(screen.queryByText("正在加载更新的对话…")).toBeNull();
    // Rounds far above were let go of on the way: the page never held all from the hit on.
    expect(long().rounds[0].userMessage).not.toBe("问题 25");
    expect(mostHeld).toBeLessThan(160 - 25);
    const held = long().rounds.map((r) => Number(r.userMessage.slice(3)));
    expect(held).toEqual(held.map((_, i) => held[0] + i));
  }, 20_000);

  it("a run started from there shows after the newest round, read back in place", async () => {
    const { store, long } = await openFarHit();
    act(() =>
      store.getState().addRun("long", {
        id: "run-far",
        message: "从旧处测速",
        startedAt: 5,
        options: { repetitions: 2, mode: "together", pauseMs: 0, warmup: false },
        models: [],
        status: "done",
        samples: [],
        texts: [],
      }),
    );
    await vi.waitFor(() => expect(long().hasLater).toBeUndefined());
    expect(long().rounds.at(-1)!.userMessage).toBe("问题 300");
    await vi.waitFor(() => expect(drawnQuestions().at(-1)).toBe("问题 300"));
    expect(screen.queryByTestId("later-rounds")).toBeNull();
  });

  it("a message sent from there appears after the real last round", async () => {
    await openFarHit();
    const box = screen.getByPlaceholderText(/输入消息/);
    fireEvent.change(box, { target: { value: "从旧处发问" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await vi.waitFor(() => expect(drawnQuestions().at(-1)).toBe("问题 300"));
    const drawnTexts = [...document.querySelectorAll("section[data-round-id] p")].map(
      (p) => p.textContent,
    );
    expect(drawnTexts).toContain("从旧处发问");
    expect(drawnTexts.indexOf("从旧处发问")).toBeGreaterThan(drawnTexts.indexOf("问题 300"));
    await vi.waitFor(() => expect(host.session("long").rounds).toHaveLength(301));
    expect(host.session("long").rounds.at(-1)!.userMessage).toBe("从旧处发问");
  });
});

/** Holds `history_rounds` answers until the returned function is called. */
function holdRoundReads(only?: { after: true }): () => void {
  const original = host.invoke.bind(host);
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  host.invoke = async (cmd, args) => {
    if (cmd === "history_rounds" && (only === undefined || "after" in args)) await released;
    return original(cmd, args);
  };
  return release;
}
