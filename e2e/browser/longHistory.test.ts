import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { seedState } from "../../bench/views/seedState.mjs";
import {
  isEndInView,
  lastRound,
  sendMessage,
  waitForRoundOver,
  waitForScrollToSettle,
} from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { arriveWithStoredData, useAppSession } from "../helpers/appSession";

// A user with a long history (two models, one session of 120 rounds) reads back to its first
// round and returns to the end.

const ROUNDS = 120;
const question = (index: number) => `第 ${index} 个问题`;

let page: Page;
/** The rounds drawn when the conversation opened. */
let openingQuestions: string[] = [];

useAppSession(
  {
    width: 1280,
    height: 800,
    beforeOpen: ({ sim, page }) =>
      arriveWithStoredData(
        page,
        seedState({ simOrigin: sim.origin, models: 2, rounds: ROUNDS, modelId: "sim-fast" }),
      ),
  },
  (app) => ({ page } = app),
);

beforeAll(async () => {
  await lastRound(page).getByText(question(ROUNDS), { exact: true }).waitFor();
});

const area = () => page.getByTestId("conversation");
const drawnRounds = () => page.locator("section[data-round-id]").count();
const drawnQuestions = () =>
  page
    .locator("section[data-round-id]")
    .evaluateAll((rounds) => rounds.map((round) => round.querySelector("p")?.textContent ?? ""));

/** Where a round's question stands relative to the top of the conversation area, in pixels. */
function questionOffset(text: string): Promise<number | null> {
  return page.evaluate((wanted) => {
    const scroller = document.querySelector("[data-testid=conversation]")!;
    const bubble = [...scroller.querySelectorAll("section[data-round-id] p")].find(
      (p) => p.textContent === wanted,
    );
    if (!bubble) return null;
    return bubble.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
  }, text);
}

/** Scrolls with the mouse wheel, a screen at a time, until `isThere` holds. */
async function wheelUntil(deltaY: number, isThere: () => Promise<boolean>): Promise<void> {
  await area().hover();
  for (let step = 0; step < 400 && !(await isThere()); step++) {
    await page.mouse.wheel(0, deltaY);
    await page.waitForTimeout(50);
  }
}

// Each check reads in one go: a page of rounds drawn between two reads puts the view back at the
// round it showed, so an edge of the window before it and the first or newest round after it are
// not that edge in view.

/** Whether the conversation is scrolled to its very top and its first round is drawn. */
async function isTopInView(): Promise<boolean> {
  return area().evaluate((scroller, first) => {
    const questions = scroller.querySelectorAll("section[data-round-id] p");
    return scroller.scrollTop === 0 && [...questions].some((p) => p.textContent === first);
  }, question(1));
}

const isNewestInView = () => isEndInView(page, question(ROUNDS));

describe("a long history", () => {
  it("opens at its newest round without drawing the whole session", async () => {
    await waitForScrollToSettle(page);
    expect(await isNewestInView()).toBe(true);
    const questions = await drawnQuestions();
    openingQuestions = questions;
    expect(questions.length).toBeLessThan(ROUNDS);
    expect(questions.at(-1)).toBe(question(ROUNDS));
    expect(questions).not.toContain(question(1));
    await screenshot(page, "12-long-history-end");
  });

  it("keeps the rounds in view where they are when older ones are drawn above", async () => {
    const drawnBefore = await drawnRounds();
    const [firstDrawn] = await drawnQuestions();
    // At the very top of what is drawn; the older page comes in above it.
    const offsetAtTop = await area().evaluate((scroller, wanted) => {
      scroller.scrollTop = 0;
      const bubble = [...scroller.querySelectorAll("section[data-round-id] p")].find(
        (p) => p.textContent === wanted,
      )!;
      return bubble.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
    }, firstDrawn);
    await expect.poll(drawnRounds).toBeGreaterThan(drawnBefore);
    await waitForScrollToSettle(page);
    expect(Math.abs((await questionOffset(firstDrawn))! - offsetAtTop)).toBeLessThanOrEqual(1);
    expect((await drawnQuestions()).indexOf(firstDrawn)).toBeGreaterThan(0);
  });

  it("reaches the first round by scrolling up, drawing a bounded number of rounds", async () => {
    const firstQuestion = area().getByText(question(1), { exact: true });
    await wheelUntil(-4000, isTopInView);
    await firstQuestion.waitFor();
    const offset = (await questionOffset(question(1)))!;
    expect(offset).toBeGreaterThanOrEqual(0);
    expect(offset).toBeLessThan(await area().evaluate((scroller) => scroller.clientHeight));
    expect(await drawnRounds()).toBeLessThan(ROUNDS / 2);
    expect(await drawnQuestions()).not.toContain(question(ROUNDS));
    await screenshot(page, "13-long-history-first-round");
  });

  it("draws rounds far from the view as empty blocks, the view not moving", async () => {
    /** Every round slot (drawn or a block) and where it stands against the visible area. */
    const look = () =>
      area().evaluate((scroller) => {
        const view = scroller.getBoundingClientRect();
        const slots = [...scroller.querySelectorAll("[data-round-slot]")].map((slot) => {
          const box = slot.getBoundingClientRect();
          return {
            id: slot.getAttribute("data-round-slot"),
            isDrawn: slot.children.length > 0,
            top: box.top - view.top,
            height: box.height,
          };
        });
        return { screen: view.height, slots };
      });
    const frames = () =>
      page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50))));
    const scrollBy = (delta: number) =>
      area().evaluate((scroller, by) => (scroller.scrollTop += by), delta);
    // From the first round down and back, in steps of about half a screen.
    await wheelUntil(-4000, isTopInView);
    let sawBlocks = false;
    const steps = [...Array(12).fill(350), "narrower", ...Array(12).fill(-350)];
    for (const delta of steps) {
      if (delta === "narrower") {
        // Rounds drawn again now differ from the blocks measured at the old width.
        await page.setViewportSize({ width: 1000, height: 800 });
        await frames();
        continue;
      }
      const before = await look();
      const inView = before.slots.find((slot) => slot.top + slot.height > 0 && slot.isDrawn)!;
      await scrollBy(delta);
      await frames();
      const after = await look();
      // Blocks only far from the view (beyond 1.5 screens, less what one step moved), each as
      // tall as a round; everything within a screen of the view drawn.
      for (const slot of after.slots) {
        const distance = Math.max(slot.top - after.screen, -(slot.top + slot.height), 0);
        if (!slot.isDrawn) {
          sawBlocks = true;
          expect(slot.height).toBeGreaterThan(100);
          expect(distance).toBeGreaterThan(after.screen * 1.5 - 360);
        } else if (distance < after.screen) expect(slot.isDrawn).toBe(true);
      }
      // The round in view moved by exactly the scroll, whatever was drawn or let go around it.
      const moved = after.slots.find((slot) => slot.id === inView.id)!;
      expect(moved.isDrawn).toBe(true);
      expect(Math.abs(moved.top - (inView.top - delta))).toBeLessThanOrEqual(1);
    }
    expect(sawBlocks).toBe(true);
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it("comes back to the newest round and then draws only the newest rounds again", async () => {
    const newest = area().getByText(question(ROUNDS), { exact: true });
    await wheelUntil(4000, isNewestInView);
    // A page drawn below while the wheel still moves can leave the end a little above the view.
    await waitForScrollToSettle(page);
    await wheelUntil(4000, isNewestInView);
    await newest.waitFor();
    expect(await isNewestInView()).toBe(true);
    // After a moment at the end the rounds far above are let go, the view staying at the end.
    await expect.poll(drawnQuestions, { timeout: 10_000 }).toEqual(openingQuestions);
    await waitForScrollToSettle(page);
    expect(await isNewestInView()).toBe(true);
    expect((await drawnQuestions()).at(-1)).toBe(question(ROUNDS));
  });

  it("shows a round sent while reading far up, its top in view once it ends", async () => {
    await wheelUntil(-4000, isTopInView);
    expect(await drawnQuestions()).not.toContain(question(ROUNDS));
    await sendMessage(page, "长历史之后的新问题");
    const sent = lastRound(page).getByText("长历史之后的新问题", { exact: true });
    await sent.waitFor();
    await waitForRoundOver(page);
    await waitForScrollToSettle(page);
    // A finished round is shown from its top when it fits, else from its card headers (names,
    // ranks, figures), never from the bottoms of its answers.
    const header = lastRound(page).locator("article header").first();
    const [view, box] = await Promise.all([area().boundingBox(), header.boundingBox()]);
    expect(box!.y).toBeGreaterThanOrEqual(view!.y - 1);
    expect(box!.y + box!.height).toBeLessThanOrEqual(view!.y + view!.height + 1);
    expect((await drawnQuestions()).slice(-2)).toEqual([question(ROUNDS), "长历史之后的新问题"]);
  });
});
