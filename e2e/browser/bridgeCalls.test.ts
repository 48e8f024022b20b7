import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useAppSession } from "../helpers/appSession";
import { chunksOf, recordStreamChunks, runHostStream } from "../helpers/hostStreams";
import type { Sim, UiServer } from "../helpers/servers";

// Calls over browser mode's bridge reach the host, and reach it once: a browser counts a
// keepalive request against its 64 KiB budget until the answer has been read to its end (later
// than the fetch resolves), and a post that fails without an answer goes once more, which the
// host must not run twice.

let sim: Sim;
let ui: UiServer;
let page: Page;

useAppSession(
  { width: 1280, height: 800, open: false, beforeOpen: failingPosts },
  (app) => ({ sim, ui, page } = app),
);

type Failure = "before sending" | "after the host took it";

async function failingPosts({ page }: { page: Page }): Promise<void> {
  // Lets the test make the next post of a call fail as a network error does: before anything
  // left the browser, or once the host had it (the answer lost on the way back).
  await page.addInitScript(() => {
    const original = window.fetch.bind(window);
    const failures: string[] = [];
    const posts: string[] = [];
    Object.assign(window, { __failNextPost: failures, __posts: posts });
    window.fetch = async (input, init) => {
      if (!String(input).endsWith("/api/invoke")) return original(input, init);
      posts.push(new Headers(init?.headers).get("X-Velmora-Call") ?? "");
      const failure = failures.shift();
      if (failure === "before sending") throw new TypeError("Failed to fetch");
      const response = await original(input, init);
      if (failure === "after the host took it") throw new TypeError("Failed to fetch");
      return response;
    };
  });
}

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

  it.each<[Failure]>([["before sending"], ["after the host took it"]])(
    "sends a post that failed %s once more, and the host runs it once",
    async (failure) => {
      await page.goto(ui.address);
      await page.locator("textarea").waitFor();
      const round = crypto.randomUUID();
      await recordStreamChunks(page);
      await page.evaluate(
        (failure) =>
          (window as unknown as { __failNextPost: string[] }).__failNextPost.push(failure),
        failure,
      );
      expect(await runHostStream(page, sim.origin, round, "sim?len=8&tps=400")).toBe("ok");
      // The stream ran once: one end for the round.
      expect((await chunksOf(page, round)).filter((chunk) => chunk.done)).toHaveLength(1);
      const posts = await page.evaluate(() => (window as unknown as { __posts: string[] }).__posts);
      // The call went twice under one number.
      const last = posts.at(-1);
      expect(posts.filter((call) => call === last)).toHaveLength(2);
    },
  );
});
