import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { seedState } from "../../bench/views/seedState.mjs";
import { lastRound, openModelDialog, sessionRows, waitForScrollToSettle } from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { openBrowser, type BrowserSession } from "../helpers/browser";
import { startSim, startUiServer, type Sim, type UiServer } from "../helpers/servers";

// A user of months with a long history kept by the host's database: it opens at its newest
// round at once, scrolls back to its first round page by page, finds a Chinese phrase, comes
// back after a restart of the app, and carries everything to another data folder by export and
// import. The history reaches the database the way an older version's user brings it: as the
// local-storage copy the page moves in at its first start.

const ROUNDS = 153;
const PHRASE = "量子纠缠";
const PHRASE_ROUND = 37;
const question = (index: number) => `第 ${index} 个问题`;

let sim: Sim;
let ui: UiServer;
let browser: BrowserSession;
let page: Page;
let dataHome: string;

function seeded(): Record<string, string> {
  const stored = seedState({
    simOrigin: sim.origin,
    models: 2,
    rounds: ROUNDS,
    modelId: "sim-fast",
  });
  const sessions = JSON.parse(stored["velmora-sessions"]);
  const round = sessions.state.sessions[0].rounds[PHRASE_ROUND - 1];
  round.responses[1].content = `第二个模型谈到${PHRASE}与贝尔不等式的关系。`;
  return { ...stored, "velmora-sessions": JSON.stringify(sessions) };
}

async function openApp(address: string): Promise<void> {
  await page.goto(address);
  await lastRound(page).getByText(question(ROUNDS), { exact: true }).waitFor();
}

beforeAll(async () => {
  dataHome = await mkdtemp(join(tmpdir(), "velmora-e2e-"));
  sim = await startSim();
  ui = await startUiServer(dataHome);
  if (!ui.isHostServer) throw new Error("the stored history needs the host's browser mode");
  browser = await openBrowser({ width: 1280, height: 800 });
  page = browser.page;
  // Seeded once, for the first app's origin only: the page moves it into the database and
  // removes it.
  await page.addInitScript(
    ({ entries, origin }: { entries: Record<string, string>; origin: string }) => {
      if (location.origin !== origin || localStorage.getItem("velmora-e2e-seeded") !== null) return;
      localStorage.setItem("velmora-e2e-seeded", "1");
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    },
    { entries: seeded(), origin: ui.origin },
  );
  // Counts the page's reads of older rounds, as they cross the bridge.
  page.on("request", (request) => {
    if (request.url().endsWith("/api/invoke") && request.postData()?.includes('"history_rounds"')) {
      roundReads += 1;
    }
  });
  await openApp(ui.address);
});

afterAll(async () => {
  await browser?.close();
  await ui?.stop();
  await sim?.stop();
  await rm(dataHome, { recursive: true, force: true });
});

const area = () => page.getByTestId("conversation");
const drawnQuestions = () =>
  page
    .locator("section[data-round-id]")
    .evaluateAll((rounds) => rounds.map((round) => round.querySelector("p")?.textContent ?? ""));
const heldRounds = () =>
  page.evaluate(() => document.querySelectorAll("section[data-round-id]").length);

/** `history_rounds` calls the page made so far. */
let roundReads = 0;
const readsOfRounds = () => roundReads;

async function wheelUntil(deltaY: number, isThere: () => Promise<boolean>): Promise<void> {
  await area().hover();
  for (let step = 0; step < 600 && !(await isThere()); step++) {
    await page.mouse.wheel(0, deltaY);
    await page.waitForTimeout(50);
  }
}

describe("a long history in the host's database", () => {
  it("was moved in from the older local copy and opens at its newest round", async () => {
    expect(await page.evaluate(() => localStorage.getItem("velmora-sessions"))).toBeNull();
    await waitForScrollToSettle(page);
    const questions = await drawnQuestions();
    expect(questions.at(-1)).toBe(question(ROUNDS));
    expect(questions).not.toContain(question(1));
    expect(await heldRounds()).toBeLessThan(ROUNDS);
    await screenshot(page, "30-stored-history-newest");
  });

  it("scrolls back to its first round, reading older pages from the host", async () => {
    await wheelUntil(-4000, async () => {
      const isAtTop = await area().evaluate((scroller) => scroller.scrollTop === 0);
      return isAtTop && (await area().getByText(question(1), { exact: true }).count()) > 0;
    });
    await area().getByText(question(1), { exact: true }).waitFor();
    expect(await drawnQuestions()).not.toContain(question(ROUNDS));
    await screenshot(page, "31-stored-history-first-round");
    // Older pages came from the host's history, not from the page's memory.
    expect(await readsOfRounds()).toBeGreaterThan(0);
  });

  it("finds a Chinese phrase and opens its round", async () => {
    await page.getByPlaceholder("搜索对话").fill(PHRASE);
    const hit = page.getByTestId("search-results").getByRole("button").first();
    await hit.waitFor();
    expect(await hit.locator("mark").allTextContents()).toEqual([PHRASE]);
    await screenshot(page, "32-search-results");
    await hit.click();
    const target = area().getByText(question(PHRASE_ROUND), { exact: true });
    await target.waitFor();
    await waitForScrollToSettle(page);
    const [view, box] = await Promise.all([area().boundingBox(), target.boundingBox()]);
    expect(box!.y).toBeGreaterThanOrEqual(view!.y - 1);
    expect(box!.y).toBeLessThan(view!.y + view!.height);
    await expect
      .poll(() => area().getByText(`第二个模型谈到${PHRASE}`, { exact: false }).count())
      .toBeGreaterThan(0);
    await screenshot(page, "33-search-opened-round");
    await page.getByPlaceholder("搜索对话").fill("");
  });

  it("holds everything after the app restarts", async () => {
    await page.evaluate(() => window.__velmoraFlush?.());
    await ui.stop();
    ui = await startUiServer(dataHome);
    await openApp(ui.address);
    expect(await sessionRows(page).count()).toBe(1);
    await page.getByPlaceholder("搜索对话").fill(PHRASE);
    await page.getByTestId("search-results").getByRole("button").first().waitFor();
    await page.getByPlaceholder("搜索对话").fill("");
    await screenshot(page, "34-stored-history-after-restart");
  });

  it("exports everything to a file and imports it into an empty data folder", async () => {
    const dialog = await openModelDialog(page);
    const downloading = page.waitForEvent("download");
    await dialog.getByRole("button", { name: "导出全部数据" }).click();
    const download = await downloading;
    const path = await download.path();
    const text = await readFile(path!, "utf8");
    const exported = JSON.parse(text);
    expect(exported.version).toBe(0);
    expect(exported.state.sessions).toHaveLength(1);
    expect(exported.state.sessions[0].rounds).toHaveLength(ROUNDS);
    expect(text).not.toContain("apiKey");

    // Another data folder, another app: it starts empty and takes the file.
    const otherHome = await mkdtemp(join(tmpdir(), "velmora-e2e-"));
    const other = await startUiServer(otherHome);
    try {
      await page.goto(other.address);
      const otherDialog = await openModelDialog(page);
      await otherDialog.locator("input[type=file][aria-label='导入数据']").setInputFiles(path!);
      await expect
        .poll(() => otherDialog.getByRole("status").textContent())
        .toBe(`已导入 1 个对话，共 ${ROUNDS} 轮。`);
      await screenshot(page, "35-imported");
      await page.keyboard.press("Escape");
      await sessionRows(page)
        .filter({ hasText: question(1) })
        .first()
        .click();
      await lastRound(page).getByText(question(ROUNDS), { exact: true }).waitFor();
    } finally {
      await other.stop();
      await rm(otherHome, { recursive: true, force: true });
    }
  });
});
