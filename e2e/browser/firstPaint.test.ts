import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { seedState } from "../../bench/views/seedState.mjs";
import { lastRound, waitForScrollToSettle } from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { arriveWithStoredData, useAppSession } from "../helpers/appSession";

// The app starts on a long session of rich answers (headings, a table, a formula, code) while its
// Markdown code is slow to arrive: the first screen shows the newest round at once, alone, at the
// bottom of the conversation; the rounds above it come in the frames after, and when the Markdown
// arrives and the answers are drawn again the view stays at the bottom.

const ROUNDS = 40;
const question = (index: number) => `第 ${index} 个问题`;

let page: Page;
let address: string;
/** Lets the Markdown chunk through; until then the browser waits for it. */
let releaseMarkdown: () => void = () => {};
const markdownHeld = new Promise<void>((resolve) => (releaseMarkdown = resolve));

useAppSession(
  {
    width: 1280,
    height: 800,
    open: false,
    beforeOpen: async ({ sim, page: opened }) => {
      await arriveWithStoredData(
        opened,
        seedState({ simOrigin: sim.origin, models: 2, rounds: ROUNDS, modelId: "sim-fast" }),
      );
      // From the document's start, at every frame: the rounds drawn and the distance from the end.
      await opened.addInitScript(() => {
        const frames: FrameSample[] = [];
        (window as unknown as { __frames: FrameSample[] }).__frames = frames;
        const sample = () => {
          const scroller = document.querySelector("[data-testid=conversation]");
          if (scroller) {
            const padding = parseFloat(getComputedStyle(scroller).paddingBottom);
            frames.push({
              rounds: [...scroller.querySelectorAll<HTMLElement>("section[data-round-id]")].map(
                (section) => section.dataset.roundId ?? "",
              ),
              distance:
                scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight - padding,
            });
          }
          requestAnimationFrame(sample);
        };
        requestAnimationFrame(sample);
      });
      await opened.route("**/assets/MarkdownText-*.js", async (route) => {
        await markdownHeld;
        await route.continue();
      });
    },
  },
  (app) => {
    page = app.page;
    address = app.ui.address;
  },
);

const area = () => page.getByTestId("conversation");

interface FrameSample {
  /** Ids of the rounds drawn, oldest first. */
  rounds: string[];
  distance: number;
}

const frameSamples = () =>
  page.evaluate(() => (window as unknown as { __frames: FrameSample[] }).__frames);

/** How far the view is from the end of the conversation, less its bottom padding (0 at the end). */
function distanceFromEnd(): Promise<number> {
  return area().evaluate((scroller) => {
    const padding = parseFloat(getComputedStyle(scroller).paddingBottom);
    return Math.max(
      0,
      scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight - padding,
    );
  });
}

describe("the first paint of a long session", () => {
  it("shows the newest round at the bottom before the Markdown code has arrived", async () => {
    await page.goto(address);
    const newest = lastRound(page);
    await newest.getByText(question(ROUNDS), { exact: true }).waitFor();
    // The answers on screen are drawn as their plain text meanwhile: the table's source shows.
    await expect.poll(() => newest.locator(".markdown-answer").count()).toBeGreaterThan(0);
    expect(await newest.locator(".markdown-answer table").count()).toBe(0);
    await expect
      .poll(() => newest.locator(".markdown-answer").first().textContent())
      .toContain("## 对比结果");
    await waitForScrollToSettle(page);
    expect(await distanceFromEnd()).toBeLessThanOrEqual(1);
    await screenshot(page, "first-paint-01-plain-answers");
  });

  it("drew the newest round alone in its first frame, then the rounds above it in place", async () => {
    // The session opens on its newest three rounds (two answers each).
    const whole = async () => (await frameSamples()).findIndex((frame) => frame.rounds.length >= 3);
    await expect.poll(whole).toBeGreaterThan(0);
    const frames = (await frameSamples()).slice(0, (await whole()) + 1);
    const first = frames.findIndex((frame) => frame.rounds.length > 0);
    const opened = frames[frames.length - 1].rounds;
    expect(opened).toHaveLength(3);
    expect(frames[first].rounds).toEqual([opened[2]]);
    // One round a frame above it, the view at the end all along.
    expect(frames.slice(first).map((frame) => frame.rounds.length)).toEqual(
      expect.arrayContaining([1, 2, 3]),
    );
    for (const frame of frames.slice(first)) expect(frame.distance).toBeLessThanOrEqual(1);
    await page
      .locator(`section[data-round-id="${opened[2]}"]`)
      .getByText(question(ROUNDS), { exact: true })
      .waitFor();
  });

  it("stays at the bottom while the answers are drawn again as Markdown", async () => {
    // The distance from the end at every frame from here on.
    await page.evaluate(() => {
      const scroller = document.querySelector("[data-testid=conversation]")!;
      const padding = parseFloat(getComputedStyle(scroller).paddingBottom);
      const seen: number[] = [];
      (window as unknown as { __distances: number[] }).__distances = seen;
      const sample = () => {
        seen.push(scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight - padding);
        requestAnimationFrame(sample);
      };
      requestAnimationFrame(sample);
    });
    releaseMarkdown();
    const newest = lastRound(page);
    await newest.locator(".markdown-answer table").first().waitFor();
    await newest.locator(".markdown-answer h2", { hasText: "对比结果" }).first().waitFor();
    expect(await newest.locator(".markdown-answer").first().textContent()).not.toContain("##");
    await waitForScrollToSettle(page);
    const distances = await page.evaluate(
      () => (window as unknown as { __distances: number[] }).__distances,
    );
    expect(distances.length).toBeGreaterThan(0);
    expect(Math.max(...distances)).toBeLessThanOrEqual(1);
    expect(await distanceFromEnd()).toBeLessThanOrEqual(1);
    await newest.getByText(question(ROUNDS), { exact: true }).waitFor();
    await screenshot(page, "first-paint-02-markdown-answers");
  });
});
