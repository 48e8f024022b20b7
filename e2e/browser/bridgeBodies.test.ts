import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openBrowser, type BrowserSession } from "../helpers/browser";
import { startSim, startUiServer, type Sim, type UiServer } from "../helpers/servers";

// Several calls with bodies of some size at once over browser mode's bridge, as a round of four
// models with a few rounds of history sends them: every one reaches the host. (Browsers fail a
// keepalive request once such requests' bodies in flight pass 64 KiB in all.)

let sim: Sim;
let ui: UiServer;
let browser: BrowserSession;
let page: Page;
let dataHome: string;

beforeAll(async () => {
  dataHome = await mkdtemp(join(tmpdir(), "velmora-e2e-"));
  sim = await startSim();
  ui = await startUiServer(dataHome);
  browser = await openBrowser({ width: 1280, height: 800 });
  page = browser.page;
});

afterAll(async () => {
  await browser?.close();
  await ui?.stop();
  await sim?.stop();
  await rm(dataHome, { recursive: true, force: true });
});

describe.runIf(() => ui.isHostServer)("browser mode bridge", () => {
  it.each([
    ["four streams of 18 KB each", 4, "x".repeat(18_000)],
    ["four streams of 6,000 Chinese characters (18 KB) each", 4, "长".repeat(6_000)],
  ])("delivers %s started at once", async (_case, count, history) => {
    await page.goto(ui.address);
    await page.locator("textarea").waitFor();
    const outcomes = await page.evaluate(
      ({ url, count, history }) =>
        Promise.allSettled(
          Array.from({ length: count }, (_, i) =>
            window.__VELMORA_IPC__!.invoke("stream_llm", {
              url,
              headers: { "Content-Type": "application/json" },
              body: JSON.stringify({
                model: "sim-instant?len=20",
                stream: true,
                messages: [
                  { role: "user", content: history },
                  { role: "user", content: `第 ${i} 个` },
                ],
              }),
              roundId: crypto.randomUUID(),
              llmId: `m${i}`,
            }),
          ),
        ).then((results) =>
          results.map((result) => (result.status === "fulfilled" ? "ok" : String(result.reason))),
        ),
      { url: `${sim.origin}/v1/chat/completions`, count, history },
    );
    expect(outcomes).toEqual(Array(count).fill("ok"));
  });
});
