import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  addModel,
  card,
  closeModelDialog,
  lastRound,
  openModelDialog,
  sendMessage,
  waitForRoundOver,
} from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { useAppSession } from "../helpers/appSession";
import { chunksOf as chunksIn, recordStreamChunks, runHostStream } from "../helpers/hostStreams";
import type { Sim, UiServer } from "../helpers/servers";

// Browser mode's page keeps its bridge through a lost event stream: the calls waiting when it was
// lost fail with the page's text, the next call connects again, and listeners registered before
// still get their events (the host knows the new connection as a new page without listeners).

let sim: Sim;
let ui: UiServer;
let page: Page;

useAppSession({ width: 1280, height: 800, beforeOpen: breakableEventStreams }, (app) => {
  ({ sim, ui, page } = app);
});

async function breakableEventStreams({ page }: { page: Page }): Promise<void> {
  // Lets the test break the page's event stream as a broken connection would: the bridge takes
  // its fetch at document start, after this runs.
  await page.addInitScript(() => {
    const original = window.fetch.bind(window);
    const streams: AbortController[] = [];
    Object.assign(window, { __eventStreams: streams });
    window.fetch = (input, init) => {
      if (String(input).endsWith("/api/events")) {
        const controller = new AbortController();
        streams.push(controller);
        return original(input, { ...init, signal: controller.signal });
      }
      return original(input, init);
    };
  });
}

const runStream = (round: string, model: string) => runHostStream(page, sim.origin, round, model);
const chunksOf = (round: string) => chunksIn(page, round);

const eventStreamCount = () =>
  page.evaluate(() => (window as unknown as { __eventStreams: unknown[] }).__eventStreams.length);

describe.runIf(() => ui.isHostServer)("browser mode after a lost event stream", () => {
  it("refuses the calls it cut off, connects again and keeps earlier listeners", async () => {
    await page.goto(ui.address);
    await page.locator("textarea").first().waitFor();
    // A listener of the page's own, registered once, before anything goes wrong.
    await recordStreamChunks(page);
    expect(await runStream("before", "sim?len=8&tps=400")).toBe("ok");
    expect((await chunksOf("before")).at(-1)?.done).toBe(true);

    // A slow stream is running when the connection breaks: its call fails with the page's text.
    const cutOff = runStream("cut-off", "sim?len=400&tps=20");
    await expect.poll(async () => (await chunksOf("cut-off")).length).toBeGreaterThan(0);
    const streamsBefore = await eventStreamCount();
    await page.evaluate(() =>
      (window as unknown as { __eventStreams: AbortController[] }).__eventStreams.at(-1)!.abort(),
    );
    expect(await cutOff).toMatch(/^failed: 与主机的连接已断开，请刷新页面/);

    // The next call connects again; the listener from before hears the new stream to its end.
    expect(await runStream("after", "sim?len=8&tps=400")).toBe("ok");
    expect(await eventStreamCount()).toBe(streamsBefore + 1);
    const after = await chunksOf("after");
    expect(after.some((chunk) => chunk.data.includes('"content"'))).toBe(true);
    expect(after.at(-1)?.done).toBe(true);
    // Each event once: the listener was registered again, not twice.
    expect(after.filter((chunk) => chunk.done)).toHaveLength(1);
  });

  it("runs a round from the composer on the new connection", async () => {
    await openModelDialog(page);
    await addModel(page, {
      preset: "OpenAI",
      name: "Again",
      baseUrl: `${sim.origin}/v1`,
      model: "sim?len=40&tps=200",
    });
    await closeModelDialog(page);
    await page.evaluate(() =>
      (window as unknown as { __eventStreams: AbortController[] }).__eventStreams.at(-1)!.abort(),
    );
    await sendMessage(page, "断开之后再问");
    await waitForRoundOver(page);
    const answer = card(lastRound(page), "Again");
    expect(await answer.getAttribute("data-status")).toBe("done");
    expect(((await answer.locator(".markdown-answer").textContent()) ?? "").length).toBeGreaterThan(
      0,
    );
    await screenshot(page, "event-stream-reconnected");
  });
});
