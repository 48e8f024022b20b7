import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { addModel, closeModelDialog, openModelDialog, sendMessage } from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { useAppSession } from "../helpers/appSession";
import type { Sim, UiServer } from "../helpers/servers";
import { bare, recordSentText, serverPid, textDifference, storedAnswer } from "../helpers/sentText";

// A page reloaded while an answer streams sends its last writes as it goes; the new page reads
// its boot data at the same moment. The new page must start from everything the old one sent,
// and the answer must end with that text once, nothing lost and nothing doubled.

let sim: Sim;
let ui: UiServer;
let page: Page;

useAppSession(
  { width: 1280, height: 800, open: false, beforeOpen: recordSentText },
  (app) => ({ sim, ui, page } = app),
);

const sentText = (round: string) =>
  page.evaluate((round) => localStorage.getItem(`sent:${round}`), round);

/** The newest round and its first answer as the new page draws it, from its boot data. */
const drawnAnswer = async () => {
  const round = page.locator("section[data-round-id]").last();
  const text = await round.locator("[data-answer]").first().innerText();
  return { round: (await round.getAttribute("data-round-id"))!, text: bare(text) };
};

describe.runIf(() => ui.isHostServer)("browser mode reload while an answer streams", () => {
  it("starts the new page from every text the old one sent, each once", async () => {
    await page.goto(ui.address);
    await page.locator("textarea").waitFor();
    await openModelDialog(page);
    await addModel(page, {
      preset: "OpenAI",
      name: "Steady",
      baseUrl: `${sim.origin}/v1`,
      model: "sim?len=3000&tps=150&ttft=0",
    });
    await closeModelDialog(page);
    // The host stalls, as on a busy machine, from just before the new document reaches the page
    // until its requests and the old page's last writes have all arrived: then it takes them up
    // together, in no order of theirs. Only the document is held, at its response, through the
    // browser's own protocol: with `page.route` every request of the page is paused for the test
    // runner to let through, and the going page's last write (a keepalive post of a document
    // already unloaded) was held there for seconds, past the new page's wait for it.
    const host = serverPid(ui.origin);
    let stallNext = false;
    const cdp = await page.context().newCDPSession(page);
    cdp.on("Fetch.requestPaused", (event) => {
      if (stallNext) {
        stallNext = false;
        process.kill(host, "SIGSTOP");
        setTimeout(() => process.kill(host, "SIGCONT"), 400);
      }
      void cdp.send("Fetch.continueRequest", { requestId: event.requestId }).catch(() => {});
    });
    await cdp.send("Fetch.enable", {
      patterns: [
        { urlPattern: ui.origin + "/", resourceType: "Document", requestStage: "Response" },
      ],
    });
    let bootsAgain = 0;
    page.on("request", (request) => {
      if (new URL(request.url()).pathname === "/api/boot") bootsAgain += 1;
    });
    const lost: string[] = [];
    const reloads = 6;
    for (let reload = 0; reload < reloads; reload++) {
      await sendMessage(page, `重新载入之前的第 ${reload + 1} 问`);
      // Reload a moment after text began to arrive, at a different point of the write interval
      // each time.
      await page
        .locator("[data-answer]")
        .last()
        .filter({ hasText: /\S{20}/ })
        .waitFor();
      await page.waitForTimeout(40 * reload);
      stallNext = true;
      await page.reload();
      await page.locator("textarea").waitFor();
      const booted = await drawnAnswer();
      const sent = (await sentText(booted.round)) ?? "";
      expect(sent.length).toBeGreaterThan(0);
      const drawn = await expect
        .poll(async () => (await drawnAnswer()).text)
        .toBe(bare(sent))
        .then(
          () => bare(sent),
          async () => (await drawnAnswer()).text,
        );
      if (drawn !== bare(sent)) lost.push(`${drawn.length} of ${bare(sent).length}`);
      // What the host keeps once the new page settled the cut-off answer: the sent text, once.
      await expect
        .poll(async () => (await storedAnswer(page, booted.round)).status)
        .not.toBe("streaming");
      const stored = (await storedAnswer(page, booted.round)).content;
      const drew =
        drawn === bare(sent) ? "drew it all" : `drew ${drawn.length} of ${bare(sent).length}`;
      expect(stored, `${textDifference(sent, stored)}; the new page ${drew}`).toBe(sent);
    }
    await screenshot(page, "reload-while-streaming");
    expect(lost).toEqual([]);
    // Each new page asked for its boot data again after the calls its predecessor left.
    expect(bootsAgain).toBe(reloads);
  });
});
