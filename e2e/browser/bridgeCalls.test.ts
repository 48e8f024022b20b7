import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useAppSession } from "../helpers/appSession";
import type { UiServer } from "../helpers/servers";

// Calls over browser mode's bridge reach the host: a browser counts a keepalive request against
// its 64 KiB budget until the answer has been read to its end, later than the fetch resolves.

let ui: UiServer;
let page: Page;

useAppSession({ width: 1280, height: 800, open: false }, (app) => ({ ui, page } = app));

describe.runIf(() => ui.isHostServer)("browser mode bridge calls", () => {
  it("delivers calls of 40 KB sent one after another", async () => {
    await page.goto(ui.address);
    await page.locator("textarea").waitFor();
    // Two such bodies pass the browser's budget: one still counted when the next goes as
    // keepalive fails it ("Failed to fetch" for 1–3 % of such calls before).
    const outcomes = await page.evaluate(async () => {
      const counted: Record<string, number> = {};
      for (let i = 0; i < 300; i++) {
        const outcome = await window
          .__VELMORA_IPC__!.invoke("history_sessions", { padding: "x".repeat(40_000) })
          .then(
            () => "ok",
            (reason: unknown) => String(reason),
          );
        counted[outcome] = (counted[outcome] ?? 0) + 1;
      }
      return counted;
    });
    expect(outcomes).toEqual({ ok: 300 });
  });
});
