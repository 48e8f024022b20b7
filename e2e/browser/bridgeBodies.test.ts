import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useAppSession } from "../helpers/appSession";
import type { Sim, UiServer } from "../helpers/servers";

// Several calls with bodies of some size at once over browser mode's bridge, as a round of four
// models with a few rounds of history sends them: every one reaches the host. (Browsers fail a
// keepalive request once such requests' bodies in flight pass 64 KiB in all.)

let sim: Sim;
let ui: UiServer;
let page: Page;
useAppSession({ width: 1280, height: 800, open: false }, (app) => ({ sim, ui, page } = app));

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
