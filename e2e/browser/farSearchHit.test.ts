import type { Page, Request } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import {
  isEndInView,
  lastRound,
  sendMessage,
  waitForRoundOver,
  waitForScrollToSettle,
} from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { arriveWithStoredData, useAppSession } from "../helpers/appSession";
import {
  FAR_HIT_PHRASE as PHRASE,
  FAR_HIT_ROUND as HIT_ROUND,
  FAR_HIT_ROUNDS as ROUNDS,
  farHitHistory,
  farHitQuestion as question,
} from "../helpers/farHitHistory";

// A search hit far back in a long session (round 12 of 300, two models, in the host's database):
// the page opens a window around it instead of reading every round to the newest, reads newer
// rounds as the user scrolls down to the newest, and a message sent from a window far back lands
// after the real last round.

let page: Page;
let isHostServer = false;

/** How each `history_rounds` call of the page placed its page: around, after, before or newest. */
const roundReads: string[] = [];
function recordRoundRead(request: Request): void {
  const body = request.postData() ?? "";
  if (!request.url().endsWith("/api/invoke") || !body.includes('"history_rounds"')) return;
  roundReads.push(/"(around|after|before)":/.exec(body)?.[1] ?? "newest");
}

useAppSession(
  {
    width: 1280,
    height: 800,
    beforeOpen: async ({ sim, ui, page }) => {
      isHostServer = ui.isHostServer;
      page.on("request", recordRoundRead);
      await arriveWithStoredData(page, farHitHistory(sim.origin));
    },
  },
  (app) => ({ page } = app),
);

beforeAll(async () => {
  if (!isHostServer) throw new Error("paging the stored history needs the host's browser mode");
  // The hit is opened as soon as the newest round shows, while the start may still settle (the
  // first screen's answers drawn as Markdown, the view held at the end); settleSearchHit.test.ts
  // holds the start back on purpose to check where the hit's round stands.
  await lastRound(page).getByText(question(ROUNDS), { exact: true }).waitFor();
});

const area = () => page.getByTestId("conversation");
const drawnQuestions = () =>
  page
    .locator("section[data-round-id]")
    .evaluateAll((rounds) => rounds.map((round) => round.querySelector("p")?.textContent ?? ""));
/** Ids of the rounds in the window, drawn or kept as empty blocks, in order. */
const windowRoundIds = () =>
  page
    .locator("[data-round-slot]")
    .evaluateAll((slots) => slots.map((slot) => slot.getAttribute("data-round-slot") ?? ""));
/** The id of the round whose question is `text`, while it is drawn. */
const roundIdOf = (text: string) =>
  area()
    .locator("section[data-round-id]")
    .filter({ has: page.getByText(text, { exact: true }) })
    .getAttribute("data-round-id");
let newestRoundId = "";

const roundNumbers = async () =>
  (await drawnQuestions())
    .map((text) => /^第 (\d+) 个问题$/.exec(text)?.[1])
    .filter((n): n is string => n !== undefined)
    .map(Number);

async function openHit(): Promise<void> {
  await page.getByPlaceholder("搜索对话").fill(PHRASE);
  const hit = page.getByTestId("search-results").getByRole("button").first();
  await hit.waitFor();
  await hit.click();
  await area().getByText(question(HIT_ROUND), { exact: true }).waitFor();
  await page.getByPlaceholder("搜索对话").fill("");
  await waitForScrollToSettle(page);
}

const isNewestInView = () => isEndInView(page, question(ROUNDS));

describe("a search hit far back in a long session", () => {
  it("opens a window around its round, not every round to the newest", async () => {
    const readsBefore = roundReads.length;
    await openHit();
    const target = area().getByText(question(HIT_ROUND), { exact: true });
    const [view, box] = await Promise.all([area().boundingBox(), target.boundingBox()]);
    expect(box!.y).toBeGreaterThanOrEqual(view!.y - 1);
    expect(box!.y).toBeLessThan(view!.y + view!.height);
    // What the page read for the hit: one window around it, no paging on to it.
    expect(roundReads.slice(readsBefore)).toEqual(["around"]);
    const drawn = await roundNumbers();
    expect(drawn).toContain(HIT_ROUND);
    expect(Math.max(...drawn)).toBeLessThan(ROUNDS - 100);
    // Below the window: a place where newer rounds are read, not the conversation's end.
    expect(await page.getByTestId("later-rounds").count()).toBe(1);
    await screenshot(page, "far-hit-01-opened");
  });

  it("scrolls down to the newest round, reading newer pages after the window", async () => {
    await area().hover();
    let mostDrawn = 0;
    for (let step = 0; step < 1500 && !(await isNewestInView()); step++) {
      await page.mouse.wheel(0, 3000);
      await page.waitForTimeout(30);
      if (step % 10 === 0) mostDrawn = Math.max(mostDrawn, (await roundNumbers()).length);
    }
    if (!(await isNewestInView())) await screenshot(page, "far-hit-02-stuck");
    expect(await isNewestInView()).toBe(true);
    expect(roundReads).toContain("after");
    // Only a window is drawn on the way; the first rounds are far behind.
    expect(mostDrawn).toBeLessThan(ROUNDS / 2);
    expect(await roundNumbers()).not.toContain(HIT_ROUND);
    expect(await page.getByTestId("later-rounds").count()).toBe(0);
    newestRoundId = (await roundIdOf(question(ROUNDS)))!;
    await screenshot(page, "far-hit-02-newest");
  });

  it("a round sent there comes after the newest round", async () => {
    await sendMessage(page, "滚到最新后提问");
    await lastRound(page).getByText("滚到最新后提问", { exact: true }).waitFor();
    await waitForRoundOver(page);
    const sent = await roundIdOf("滚到最新后提问");
    expect((await windowRoundIds()).slice(-2)).toEqual([newestRoundId, sent]);
  });

  it("a round sent from the window far back comes after the real last round", async () => {
    const before = (await windowRoundIds()).slice(-2);
    await openHit();
    expect(await page.getByTestId("later-rounds").count()).toBe(1);
    expect(await windowRoundIds()).not.toContain(newestRoundId);
    await sendMessage(page, "从旧处提问");
    await lastRound(page).getByText("从旧处提问", { exact: true }).waitFor();
    await waitForRoundOver(page);
    const sent = (await roundIdOf("从旧处提问"))!;
    const ids = await windowRoundIds();
    expect(ids.slice(-3)).toEqual([...before, sent]);
    expect(ids.filter((id) => id === sent)).toHaveLength(1);
    expect(await page.getByTestId("later-rounds").count()).toBe(0);
    await screenshot(page, "far-hit-03-sent-from-far-back");
  });
});
