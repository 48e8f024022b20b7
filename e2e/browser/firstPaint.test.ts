import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { seedState } from "../../bench/views/seedState.mjs";
import { lastRound, waitForScrollToSettle } from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { arriveWithStoredData, useAppSession } from "../helpers/appSession";

// The app starts on a long session of rich answers (headings, a table, a formula, code) while its
// Markdown code is slow to arrive: the first screen shows the newest round at once, at the bottom
// of the conversation, and when the Markdown arrives and the answers are drawn again the view
// stays at the bottom.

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
