import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import {
  addModel,
  closeModelDialog,
  lastRound,
  sendMessage,
  stopButton,
  waitForRoundOver,
} from "../helpers/app";
import { type AppSession, useAppSession } from "../helpers/appSession";
import { screenshot } from "../helpers/artifacts";

// Four fast models stream rich Markdown (headings, a table, inline and display formulas, code,
// lists, a quote). While they grow, their blocks are made in the Markdown worker; what the user
// ends up reading must be exactly what the page draws of the same texts on its own.

let app: AppSession;
let page: Page;

const MODELS = [
  ["甲", "sim?tps=400&chunk=2&ttft=50&len=1500&kind=markdown"],
  ["乙", "sim?tps=300&chunk=3&ttft=80&len=1800&kind=markdown"],
  ["丙", "sim?tps=500&chunk=1&ttft=30&len=1200&kind=markdown"],
  ["丁", "sim?tps=200&chunk=4&ttft=120&len=900&kind=markdown"],
] as const;

useAppSession({ width: 1400, height: 900 }, (started) => {
  app = started;
  page = started.page;
});

beforeAll(async () => {
  await page.getByRole("button", { name: "打开模型配置" }).click();
  for (const [name, model] of MODELS) {
    await addModel(page, {
      preset: "OpenAI",
      name,
      baseUrl: `${app.sim.origin}/v1`,
      model,
      useProxy: app.ui.isHostServer,
    });
  }
  await closeModelDialog(page);
});

/** Each answer's drawn HTML in the newest round, by model id, without the caret. */
function answersHtml(): Promise<Record<string, string>> {
  return lastRound(page).evaluate((round) => {
    const drawn: Record<string, string> = {};
    for (const card of round.querySelectorAll("article[data-llm-id]")) {
      const answer = card.querySelector(".markdown-answer")!.cloneNode(true) as HTMLElement;
      answer.querySelector("[data-testid=stream-caret]")?.remove();
      // React leaves an empty style attribute where an updated element lost its inline style.
      for (const el of answer.querySelectorAll('[style=""]')) el.removeAttribute("style");
      drawn[card.getAttribute("data-llm-id")!] = answer.innerHTML;
    }
    return drawn;
  });
}

describe("streamed Markdown", () => {
  it("is made in the worker and ends exactly as the page draws the stored text", async () => {
    await sendMessage(page, "请比较这几个模型的速度");
    await stopButton(page).waitFor();
    await expect
      .poll(() => lastRound(page).locator(".katex-display").count(), { timeout: 20_000 })
      .toBeGreaterThan(0);
    await screenshot(page, "streamed-markdown-01-streaming");
    await waitForRoundOver(page);

    const workers = await page.evaluate(
      () =>
        performance
          .getEntriesByType("resource")
          .filter((entry) => /\/markdownWorker-[\w-]+\.js$/.test(entry.name)).length,
    );
    expect(workers).toBe(1);
    expect(
      await page.evaluate(
        () => performance.getEntriesByName("velmora:markdown-worker-ready").length,
      ),
    ).toBe(1);

    // The last worker reply is drawn in its turn, after the round's end.
    await expect
      .poll(async () => Object.values(await answersHtml()).every((html) => html.includes("</")))
      .toBe(true);
    await page.waitForTimeout(300);
    const streamed = await answersHtml();
    expect(Object.keys(streamed)).toHaveLength(MODELS.length);
    for (const html of Object.values(streamed)) {
      expect(html).toContain("<table");
      expect(html).toContain('class="katex-display"');
      expect(html).toContain("hljs");
    }

    // A long answer's box is full: it keeps its fixed height and no longer grows with its text.
    const boxes = await lastRound(page)
      .locator("[data-answer]")
      .evaluateAll((all) =>
        all.map((box) => ({
          isFull: box.hasAttribute("data-full"),
          height: box.getBoundingClientRect().height,
          contain: getComputedStyle(box).contain,
        })),
      );
    expect(boxes.some((box) => box.isFull)).toBe(true);
    for (const box of boxes.filter((b) => b.isFull)) {
      expect(box.height).toBe(480);
      expect(box.contain).toBe("strict");
    }
    await screenshot(page, "streamed-markdown-02-finished");

    // The blocks of a streamed answer that are out of sight are left undrawn by the browser
    // until they come into view: a full box scrolled to its end shows its last blocks.
    const ends = await lastRound(page)
      .locator("[data-answer][data-full]")
      .evaluateAll(async (all) => {
        const twoFrames = () =>
          new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        const seen = [];
        for (const box of all) {
          // Blocks drawn on the way down take their real heights: scroll until the end holds.
          for (let i = 0; i < 5 && box.scrollTop + box.clientHeight < box.scrollHeight - 1; i++) {
            box.scrollTop = box.scrollHeight;
            await twoFrames();
          }
          const blocks = box.querySelectorAll(".markdown-answer > *");
          const last = blocks[blocks.length - 1];
          const { top, bottom } = box.getBoundingClientRect();
          const shown = last.getBoundingClientRect();
          seen.push({
            isInBox: shown.top >= top - 1 && shown.bottom <= bottom + 1 && shown.height > 0,
            isDrawn: last.checkVisibility({ contentVisibilityAuto: true }),
          });
        }
        return seen;
      });
    expect(ends.length).toBeGreaterThan(0);
    expect(ends).toEqual(ends.map(() => ({ isInBox: true, isDrawn: true })));
    await screenshot(page, "streamed-markdown-03-scrolled-to-end");

    // After a reload the stored answers are drawn by the page itself, in one piece each.
    await page.reload();
    await lastRound(page).locator("article[data-llm-id]").first().waitFor();
    await expect.poll(() => lastRound(page).getByTestId("answer-awaiting-draw").count()).toBe(0);
    expect(await answersHtml()).toEqual(streamed);
  });
});
