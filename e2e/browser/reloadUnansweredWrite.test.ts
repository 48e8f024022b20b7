import type { Page, Route } from "playwright-core";
import { describe, expect, it } from "vitest";
import { addModel, closeModelDialog, openModelDialog, sendMessage } from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { useAppSession } from "../helpers/appSession";
import type { Sim, UiServer } from "../helpers/servers";
import { bare, recordSentText, serverPid, storedAnswer } from "../helpers/sentText";

// A page reloaded while the host has not answered its last history write yet (a slow or busy
// host): the text the card showed after that write must still reach the host, once. The page
// sends it as it goes, beside the unanswered write; the host may take the two requests up in
// either order and must apply them in the order they were made.

let sim: Sim;
let ui: UiServer;
let page: Page;

useAppSession(
  { width: 1280, height: 800, open: false, beforeOpen: recordSentText },
  (app) => ({ sim, ui, page } = app),
);

/** Keeps what the newest card shows as the page goes (after the app's own listeners ran). */
const keepShownTextAtPagehide = () =>
  page.evaluate(() =>
    window.addEventListener("pagehide", () => {
      const round = [...document.querySelectorAll("section[data-round-id]")].at(-1);
      const answer = round?.querySelector("[data-answer]")?.textContent;
      if (round === undefined || answer == null) return;
      localStorage.setItem(`shown:${round.getAttribute("data-round-id")}`, answer);
    }),
  );

const stored = (key: string) => page.evaluate((key) => localStorage.getItem(key), key);

const newestRoundId = () =>
  page.locator("section[data-round-id]").last().getAttribute("data-round-id");

const shownText = async () => bare(await page.locator("[data-answer]").last().innerText());

describe.runIf(() => ui.isHostServer)("browser mode reload with a history write unanswered", () => {
  it("stores all text the card showed before the reload, once", async () => {
    await page.goto(ui.address);
    await page.locator("textarea").waitFor();
    await openModelDialog(page);
    await addModel(page, {
      preset: "OpenAI",
      name: "Steady",
      baseUrl: `${sim.origin}/v1`,
      model: "sim?len=3000&tps=120&ttft=0",
    });
    await closeModelDialog(page);
    // The next history write is held on its way, as a slow network or a busy host holds it:
    // the page gets no answer to it while the answer streams on.
    let holdNext = false;
    let held: Route | null = null;
    await page.route(ui.origin + "/api/invoke", async (route) => {
      if (holdNext && (route.request().postData() ?? "").includes('"history_apply"')) {
        holdNext = false;
        held = route;
        return;
      }
      await route.continue();
    });
    // When the new document is fetched the held write goes on, and the host stalls until the
    // old page's last requests have all arrived: it takes them up together, in no order of theirs.
    const host = serverPid(ui.origin);
    await page.route(ui.origin + "/", async (route) => {
      const response = await route.fetch();
      await held?.continue();
      process.kill(host, "SIGSTOP");
      setTimeout(() => process.kill(host, "SIGCONT"), 400);
      await route.fulfill({ response });
    });

    await sendMessage(page, "写到一半时重新载入");
    const answer = page.locator("[data-answer]").last();
    await answer.filter({ hasText: /\S{20}/ }).waitFor();
    holdNext = true;
    await expect.poll(() => held !== null).toBe(true);
    const shownAtHold = (await shownText()).length;
    // The card shows well beyond what the held write carries before the page goes.
    await expect.poll(async () => (await shownText()).length).toBeGreaterThan(shownAtHold + 40);
    const round = (await newestRoundId())!;
    await keepShownTextAtPagehide();
    await page.reload();
    await page.locator("textarea").waitFor();

    const shown = bare((await stored(`shown:${round}`)) ?? "");
    const sent = (await stored(`sent:${round}`)) ?? "";
    expect(shown.length).toBeGreaterThan(shownAtHold + 40);
    await expect.poll(async () => (await storedAnswer(page, round)).status).not.toBe("streaming");
    const kept = (await storedAnswer(page, round)).content;
    // Everything shown, then at most what had arrived and was not drawn yet; each piece once.
    expect(bare(kept).startsWith(shown), `kept ${bare(kept).length} of ${shown.length}`).toBe(true);
    expect(kept).toBe(sent);
    // Cut off by the reload, not by a failure: the old page records no lost connection.
    expect(await storedAnswer(page, round)).toMatchObject({ status: "done", stopped: true });
    // The new page, which read its boot data again after those writes, shows it all too.
    await expect.poll(shownText).toBe(bare(kept));
    await screenshot(page, "reload-unanswered-write");
  });
});
