import { By, type WebDriver } from "selenium-webdriver";
import { describe, expect, it } from "vitest";
import type { Sim } from "../helpers/servers";
import { useDesktopWindow } from "./helpers/useDesktopApp";
import {
  addModel,
  button,
  cardOf,
  click,
  closeModelDialog,
  find,
  screenshotWhenDrawn,
  sendMessage,
  waitForRoundOver,
} from "./helpers/userVerbs";

// A round in the real window, its cards read against what the simulator paced. The host clocks
// every piece where its bytes arrive, so the page's own load cannot move a figure; the bounds
// below still leave room for a busy machine (how close the figures come is the benchmark's
// question, never this test's).

const PACED = { ttftMs: 300, tps: 50, chunk: 2, len: 100, usage: 137 };
const PACED_MODEL = `sim?ttft=${PACED.ttftMs}&tps=${PACED.tps}&chunk=${PACED.chunk}&len=${PACED.len}&usage=${PACED.usage}`;
const THINKER = { ttftMs: 250, tps: 60, chunk: 2, len: 40, rlen: 30, usage: 83 };
const THINKER_MODEL = `sim?ttft=${THINKER.ttftMs}&tps=${THINKER.tps}&chunk=${THINKER.chunk}&len=${THINKER.len}&rlen=${THINKER.rlen}&usage=${THINKER.usage}`;
// The slack a loaded machine may add to a paced time; how close the figures come is measured by
// the benchmark.
const SLACK_MS = 1500;
const BROKEN_MODEL = "sim?ttft=100&tps=200&len=60&fault=errorevent";

let sim: Sim;
let session: WebDriver;

useDesktopWindow(
  {
    keyStorage: "keyring",
    session: () => session,
    failureShot: (name) => `failed-figures-${name.slice(0, 30).replace(/\W+/g, "-")}`,
  },
  (started) => ({ sim, session } = started),
);

/** The metrics row of a card: each figure's label and the text it shows. */
async function figuresOf(name: string): Promise<Record<string, string>> {
  return session.executeScript(
    `const round = [...document.querySelectorAll("section[data-round-id]")].at(-1);
     const card = [...round.querySelectorAll("article")].find(
       (a) => a.querySelector("header span.font-medium").textContent === arguments[0]);
     const figures = {};
     for (const item of card.querySelectorAll("[data-figure]")) {
       figures[item.dataset.figure] = item.querySelector(".font-mono").textContent;
     }
     return figures;`,
    name,
  );
}

/** "312ms" or "1.2s" in milliseconds. */
function milliseconds(text: string): number {
  const ms = /^(\d+)ms$/.exec(text);
  if (ms) return Number(ms[1]);
  const s = /^(\d+\.\d)s$/.exec(text);
  if (s) return Number(s[1]) * 1000;
  throw new Error(`not a duration: ${text}`);
}

function speed(text: string): number {
  const match = /^(\d+) t\/s$/.exec(text);
  if (!match) throw new Error(`not a speed: ${text}`);
  return Number(match[1]);
}

describe("a card's figures against the simulator's pacing", () => {
  it("runs one round of a paced model, a reasoning model and one whose stream fails", async () => {
    await click(session, button("打开模型配置"));
    await addModel(session, {
      preset: "OpenAI",
      name: "Paced",
      baseUrl: `${sim.origin}/v1`,
      model: PACED_MODEL,
    });
    await addModel(session, {
      preset: "Anthropic",
      name: "Thinker",
      baseUrl: sim.origin,
      model: THINKER_MODEL,
    });
    await addModel(session, {
      preset: "OpenAI",
      name: "Broken",
      baseUrl: `${sim.origin}/v1`,
      model: BROKEN_MODEL,
    });
    await closeModelDialog(session);
    await sendMessage(session, "量一量速度");
    await waitForRoundOver(session);
  });

  it("shows the paced time to first token, decode speed and the provider's exact count", async () => {
    const figures = await figuresOf("Paced");
    // Nothing can arrive before the simulator sends it, and the host's clock starts first.
    const ttft = milliseconds(figures["首token"]);
    expect(ttft).toBeGreaterThanOrEqual(PACED.ttftMs);
    expect(ttft).toBeLessThan(PACED.ttftMs + SLACK_MS);
    // Speeds count the provider's tokens: the pacing in those is tps × count / estimated length.
    // 50 pieces 40 ms apart: only a stall of a quarter second at one end could move it by 25 %.
    const pacedDecode = (PACED.tps * PACED.usage) / PACED.len;
    const decode = speed(figures["解码"]);
    expect(decode).toBeGreaterThan(pacedDecode * 0.75);
    expect(decode).toBeLessThan(pacedDecode * 1.25);
    // The simulator's count differs from the estimate on purpose: the card shows the count.
    expect(figures.tokens).toBe(String(PACED.usage));
    expect(figures["首字"]).toBeUndefined(); // no reasoning: one first-token time

    await session.executeScript(
      `const round = [...document.querySelectorAll("section[data-round-id]")].at(-1);
       const card = [...round.querySelectorAll("article")].find(
         (a) => a.querySelector("header span.font-medium").textContent === "Paced");
       [...card.querySelectorAll("button")].find((b) => b.textContent === "详情").click();`,
    );
    await find(session, By.css("[role=dialog][aria-label='指标详情']"));
    await screenshotWhenDrawn(session, "figures-details");
  });

  it("keeps reasoning in its own folded section with its own first-answer time", async () => {
    const figures = await figuresOf("Thinker");
    const ttft = milliseconds(figures["首token"]);
    expect(ttft).toBeGreaterThanOrEqual(THINKER.ttftMs);
    expect(ttft).toBeLessThan(THINKER.ttftMs + SLACK_MS);
    // 15 reasoning pieces of 2 tokens at 60 t/s are paced before the first answer text.
    const reasoningPieces = THINKER.rlen / THINKER.chunk;
    const pacedAnswer = THINKER.ttftMs + reasoningPieces * ((THINKER.chunk * 1000) / THINKER.tps);
    const answerTtft = milliseconds(figures["首字"]);
    expect(answerTtft).toBeGreaterThanOrEqual(pacedAnswer - (THINKER.chunk * 1000) / THINKER.tps);
    expect(answerTtft).toBeLessThan(pacedAnswer + SLACK_MS);
    // The count of a reasoning answer is the provider's (reasoning included), never the estimate.
    expect(figures.tokens).toBe(String(THINKER.usage));
    const section = (await session.executeScript(
      `const round = [...document.querySelectorAll("section[data-round-id]")].at(-1);
       const card = [...round.querySelectorAll("article")].find(
         (a) => a.querySelector("header span.font-medium").textContent === "Thinker");
       const header = [...card.querySelectorAll("button[aria-expanded]")].find(
         (b) => b.textContent.startsWith("思考过程"));
       return header ? [header.textContent, header.getAttribute("aria-expanded")] : null;`,
    )) as [string, string] | null;
    expect(section).not.toBeNull();
    expect(section![0]).toMatch(/^思考过程\d+ 字 · (\d+ms|\d+\.\ds)$/);
    expect(section![1]).toBe("false");
    expect((await cardOf(session, "Thinker")).status).toBe("done");
  });

  it("ends a stream that carried an error event as an error, keeping its text", async () => {
    const card = await cardOf(session, "Broken");
    expect(card.status).toBe("error");
    expect(card.alert).toBe(
      "服务商错误: The server had an error while processing your request. (server_error)",
    );
    expect(card.text.length).toBeGreaterThan(0);
    expect(card.rankText).toBe("#3");
    await screenshotWhenDrawn(session, "figures-round");
  });

  it("draws the reasoning model's token timeline in the window, from the host's times", async () => {
    await session.executeScript(
      `const round = [...document.querySelectorAll("section[data-round-id]")].at(-1);
       const card = [...round.querySelectorAll("article")].find(
         (a) => a.querySelector("header span.font-medium").textContent === "Thinker");
       [...card.querySelectorAll("button")].find((b) => b.textContent === "时间线").click();`,
    );
    const chart = await find(session, By.css("[data-testid=token-timeline] canvas"));
    expect((await chart.getRect()).width).toBeGreaterThan(250);
    const series = JSON.parse(
      (await (
        await find(session, By.css("[data-testid=token-timeline]"))
      ).getAttribute("data-series")) ?? "{}",
    ) as { xs: number[]; reasoning: Array<number | null>; answer: Array<number | null> };
    const figures = await figuresOf("Thinker");
    // Its first point is the card's first token, and reasoning came before the answer.
    expect(Math.abs(series.xs[1] - milliseconds(figures["首token"]))).toBeLessThanOrEqual(1);
    expect(series.reasoning[1]).not.toBeNull();
    expect(series.answer.at(-1)).not.toBeNull();
    await screenshotWhenDrawn(session, "figures-timeline");
  });
});
