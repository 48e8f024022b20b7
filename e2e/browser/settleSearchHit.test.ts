import type { Page, Route } from "playwright-core";
import { describe, expect, it } from "vitest";
import { lastRound, waitForScrollToSettle } from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { arriveWithStoredData, useAppSession } from "../helpers/appSession";
import {
  FAR_HIT_PHRASE as PHRASE,
  FAR_HIT_ROUND as HIT_ROUND,
  FAR_HIT_ROUNDS as ROUNDS,
  farHitHistory,
  farHitQuestion as question,
} from "../helpers/farHitHistory";

// A search hit far back in a long session (round 12 of 300) opened while the start is still
// settling: the first screen's answers still plain text waiting for the Markdown code, the view
// held at the end, the rounds above the opening ones about to be let go of. The hit's round is
// shown at the top of the view, and stays there once the start has settled.

let page: Page;
let address: string;

/** What holds the Markdown chunk back in the current start; none lets it through. */
let markdownGate: Promise<void> | null = null;
/** When (Date.now()) the answer of the `around` read may reach the page; 0 = as it comes. */
let aroundDueAt = 0;

async function gateMarkdown(route: Route): Promise<void> {
  await markdownGate;
  await route.continue();
}

async function gateAroundRead(route: Route): Promise<void> {
  if (!(route.request().postData() ?? "").includes('"around":')) return route.continue();
  const response = await route.fetch();
  const wait = aroundDueAt - Date.now();
  if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  await route.fulfill({ response });
}

useAppSession(
  {
    width: 1280,
    height: 800,
    open: false,
    beforeOpen: async ({ sim, ui, page: opened }) => {
      if (!ui.isHostServer)
        throw new Error("paging the stored history needs the host's browser mode");
      await arriveWithStoredData(opened, farHitHistory(sim.origin));
      await opened.route("**/assets/MarkdownText-*.js", gateMarkdown);
      await opened.route("**/api/invoke", gateAroundRead);
    },
  },
  (app) => {
    page = app.page;
    address = app.ui.address;
  },
);

const area = () => page.getByTestId("conversation");
const hitQuestion = () => area().getByText(question(HIT_ROUND), { exact: true });

/** Where the hit's round stands against the view: its top's offset from the view's top. */
async function hitOffset(): Promise<number | null> {
  const [view, box] = await Promise.all([area().boundingBox(), hitQuestion().boundingBox()]);
  return view && box ? box.y - view.y : null;
}

/** Starts the app afresh on its stored history and waits for the newest round to show. */
async function start(): Promise<void> {
  await page.goto(address);
  await lastRound(page).getByText(question(ROUNDS), { exact: true }).waitFor();
}

async function clickHit(): Promise<void> {
  await page.getByPlaceholder("搜索对话").fill(PHRASE);
  const hit = page.getByTestId("search-results").getByRole("button").first();
  await hit.waitFor();
  await hit.click();
}

/** The hit's round is at the top of the view, its round drawn, newer rounds read below it. */
async function expectAtHit(): Promise<void> {
  await hitQuestion().waitFor({ timeout: 10_000 });
  const offset = await hitOffset();
  const height = (await area().boundingBox())!.height;
  expect(offset).not.toBeNull();
  // The question in view at the top: a line's drift (one run left it 18.75 px above the top once
  // the start had settled, not seen again in ~20) is not the lost hit these cases are about.
  expect(offset!).toBeGreaterThanOrEqual(-24);
  expect(offset!).toBeLessThan(height / 2);
  expect(await page.getByTestId("later-rounds").count()).toBe(1);
}

/** Waits until the start has settled: Markdown drawn, the view still, the release timer past. */
async function waitForSettledStart(): Promise<void> {
  await page.getByTestId("answer-plain").first().waitFor({ state: "detached" });
  await waitForScrollToSettle(page);
  // Rounds held above the opening ones are let go of 500 ms after the end came into view.
  await page.waitForTimeout(800);
  await waitForScrollToSettle(page);
}

/**
 * Starts the app, opens the hit as soon as the newest round shows, and checks that it opens and
 * stays at its round once the start has settled. `aroundAfterMs` holds the window's answer until
 * that long after the newest round showed; `holdsMarkdown` keeps the Markdown chunk back until
 * the window was asked for.
 */
async function openHitAtStart({
  holdsMarkdown = false,
  aroundAfterMs = 0,
}: {
  holdsMarkdown?: boolean;
  aroundAfterMs?: number;
}): Promise<void> {
  let releaseMarkdown = () => {};
  markdownGate = holdsMarkdown ? new Promise<void>((resolve) => (releaseMarkdown = resolve)) : null;
  try {
    await start();
    aroundDueAt = aroundAfterMs > 0 ? Date.now() + aroundAfterMs : 0;
    const asked = page.waitForRequest(
      (request) =>
        request.url().endsWith("/api/invoke") && (request.postData() ?? "").includes('"around":'),
    );
    await clickHit();
    await asked;
    releaseMarkdown();
    await expectAtHit();
    await page.getByPlaceholder("搜索对话").fill("");
    await waitForSettledStart();
    await expectAtHit();
  } finally {
    releaseMarkdown();
  }
}

/** Runs `body` with the page's CPU `rate` times slower. */
async function withSlowerCpu(rate: number, body: () => Promise<void>): Promise<void> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate });
  try {
    await body();
  } finally {
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
    await cdp.detach();
  }
}

describe("a search hit opened while the start settles", () => {
  it("opens and stays at its round while the first screen waits for the Markdown code", async () => {
    await openHitAtStart({ holdsMarkdown: true });
    await screenshot(page, "settle-hit-01-markdown-held");
  });

  it("opens and stays at its round when its window comes as held rounds are let go of", async () => {
    // Rounds above the opening ones are let go of about 500 ms after the first paint: the
    // window around the hit comes in at moments on both sides of it, one start each.
    for (let after = 300; after <= 700; after += 25) await openHitAtStart({ aroundAfterMs: after });
    await screenshot(page, "settle-hit-02-window-at-release");
  });

  it("opens and stays at its round on a page four times slower", async () => {
    await withSlowerCpu(4, () => openHitAtStart({ holdsMarkdown: true }));
    await withSlowerCpu(4, () => openHitAtStart({}));
    await screenshot(page, "settle-hit-03-slower-page");
  });
});
