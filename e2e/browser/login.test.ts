import { spawn } from "node:child_process";
import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { seedState } from "../../bench/views/seedState.mjs";
import { lastRound, sendMessage, stopButton, waitForRoundOver } from "../helpers/app";
import { screenshot } from "../helpers/artifacts";
import { arriveWithStoredData, useAppSession } from "../helpers/appSession";
import type { BrowserSession } from "../helpers/browser";
import type { Sim, UiServer } from "../helpers/servers";

// Browser mode as the user meets it (the printed address logs in, the plain one does not), and
// as others meet it: another local user and a foreign page in the same browser get nothing.

let sim: Sim;
let ui: UiServer;
let browser: BrowserSession;
let page: Page;
let dataHome: string;

/** Requests the simulator has seen (the model service: nothing may reach it uninvited). */
async function simRequests(): Promise<unknown[]> {
  return (await (await fetch(`${sim.origin}/__requests`)).json()) as unknown[];
}

async function sessionsFile(): Promise<string> {
  const path = join(dataHome, "com.velmora.app", "store", "velmora-sessions.json");
  return readFile(path, "utf8").catch(() => "(no file)");
}

useAppSession({ width: 1440, height: 900, open: false }, (app) => {
  ({ sim, ui, browser, page, dataHome } = app);
});

describe.runIf(() => ui.isHostServer)("browser mode login", () => {
  it("asks for the printed address when opened without it", async () => {
    const response = await page.goto(ui.origin);
    expect(response?.status()).toBe(401);
    await page.getByRole("heading", { name: "需要登录" }).waitFor();
    expect(await page.evaluate(() => "__VELMORA_IPC__" in window)).toBe(false);
    await screenshot(page, "login-01-needs-login");
  });

  it("logs in with the printed address and leaves the token out of the address bar", async () => {
    // Eight models of the user's, slow enough that every answer is still running when all began.
    const stored = seedState({
      simOrigin: sim.origin,
      models: 8,
      rounds: 1,
      modelId: "sim?tps=20&ttft=0&len=400&chunk=1",
    });
    await arriveWithStoredData(page, stored);
    await page.goto(ui.address);
    await page.locator("section[data-round-id]").first().waitFor();
    expect(page.url()).toBe(`${ui.origin}/`);
    // The session cookie is not readable by the page's scripts.
    expect(await page.evaluate(() => document.cookie)).toBe("");
    const cookies = await browser.context.cookies(ui.origin);
    expect(cookies).toHaveLength(1);
    expect(cookies[0]).toMatchObject({ httpOnly: true, sameSite: "Strict" });
  });

  it("runs a round of eight models on two connections: every answer streams at once", async () => {
    const requests: string[] = [];
    page.on("request", (request) => {
      if (request.url().startsWith(ui.origin)) requests.push(new URL(request.url()).pathname);
    });
    await sendMessage(page, "八个模型同时回答");
    const cards = lastRound(page).locator("article");
    await expect.poll(() => cards.count()).toBe(8);
    // Each card shows text while all eight are still streaming: none waited for a connection.
    await expect
      .poll(
        async () => {
          const states = await cards.evaluateAll((all) =>
            all.map((card) => ({
              status: card.getAttribute("data-status"),
              hasText: (card.querySelector(".markdown-answer")?.textContent ?? "").length > 0,
            })),
          );
          return states.every((s) => s.status === "streaming" && s.hasText);
        },
        { timeout: 15_000 },
      )
      .toBe(true);
    await screenshot(page, "login-02-eight-streaming");
    await stopButton(page).click();
    await waitForRoundOver(page);
    // The page spoke to the host only through its bridge: messages and its one event stream.
    expect(new Set(requests.filter((path) => path.startsWith("/api/")))).toEqual(
      new Set(["/api/invoke"]),
    );
  });

  it("says so instead of starting empty when its bridge cannot be loaded", async () => {
    const storedBefore = await sessionsFile();
    const other = await browser.context.newPage();
    try {
      await other.route("**/api/bridge.js", (route) => route.abort());
      await other.goto(ui.origin);
      await other
        .getByText("无法连接 Velmora 主机：请重新打开浏览器模式启动时打印的地址。")
        .waitFor();
      expect(await other.locator("li[data-session-id]").count()).toBe(0);
    } finally {
      await other.close();
    }
    expect(await sessionsFile()).toBe(storedBefore);
  });

  it("gives another local user nothing: every route refused, no model request, no store change", async () => {
    const storedBefore = await sessionsFile();
    const requestsBefore = (await simRequests()).length;
    const port = new URL(ui.origin).port;
    // Run as "nobody", forging everything a browser page of the server would send but the cookie.
    const probe = `
      const http = require("node:http");
      const port = Number(process.argv[1]);
      const own = "127.0.0.1:" + port;
      const tries = [
        ["GET", "/"], ["GET", "/api/bridge.js"], ["GET", "/api/events"], ["GET", "/api/boot"],
        ["GET", "/__store/velmora-sessions"], ["GET", "/__store/velmora-config"],
        ["POST", "/api/invoke", '{"cmd":"store_write","args":{"key":"velmora-sessions","value":"{}"}}'],
        ["PUT", "/api/store/velmora-sessions", "{}"], ["POST", "/api/proxy?url=http://127.0.0.1:1/"],
      ];
      const one = ([method, path, body]) => new Promise((resolve) => {
        const request = http.request({ host: "127.0.0.1", port, method, path, headers: {
          Host: own, Origin: "http://" + own, "Sec-Fetch-Site": "same-origin",
          Cookie: "velmora-session-" + port + "=" + "a".repeat(64),
          "X-Velmora-Page": "0".repeat(32), "X-Velmora-Call": "1",
          "Content-Type": "application/json" } }, (response) => {
          let text = "";
          response.on("data", (d) => (text += d));
          response.on("end", () => resolve({ path, status: response.statusCode,
            leaks: /dataKey|__VELMORA_IPC__|velmora-sessions"\\s*:/.test(text) }));
        });
        request.on("error", (error) => resolve({ path, status: String(error) }));
        request.end(body);
      });
      Promise.all(tries.map(one)).then((all) => console.log(JSON.stringify(all)));
    `;
    const output = await new Promise<string>((resolve, reject) => {
      const child = spawn("runuser", ["-u", "nobody", "--", process.execPath, "-e", probe, port]);
      let text = "";
      child.stdout.on("data", (d) => (text += d));
      child.stderr.on("data", (d) => (text += d));
      child.on("error", reject);
      child.on("exit", () => resolve(text));
    });
    const answers = JSON.parse(output) as Array<{ path: string; status: number; leaks: boolean }>;
    expect(answers).toHaveLength(9);
    for (const answer of answers) {
      expect([401, 403, 405], answer.path).toContain(answer.status);
      expect(answer.leaks, answer.path).toBe(false);
    }
    expect((await simRequests()).length).toBe(requestsBefore);
    expect(await sessionsFile()).toBe(storedBefore);
  });

  it("gives a foreign page in the same browser nothing, though the browser is logged in", async () => {
    const storedBefore = await sessionsFile();
    const requestsBefore = (await simRequests()).length;
    const target = ui.origin;
    // Another site on the same machine: same host name, other port, so the browser even sends
    // the strict cookie along (ports do not make another site).
    const foreign: Server = createServer((_, response) => {
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end(`<!doctype html><html><body><script>
        window.outcomes = [];
        const target = ${JSON.stringify(target)};
        const tries = [
          ["/api/bridge.js", { mode: "no-cors", credentials: "include" }],
          ["/api/events", { mode: "no-cors", credentials: "include" }],
          ["/__store/velmora-sessions", { credentials: "include" }],
          ["/api/invoke", { method: "POST", mode: "no-cors", credentials: "include",
            body: '{"cmd":"store_write","args":{"key":"velmora-sessions","value":"{}"}}' }],
        ];
        window.done = Promise.all(tries.map(([path, init]) => fetch(target + path, init).then(
          (r) => window.outcomes.push([path, r.type, r.status]),
          (e) => window.outcomes.push([path, "failed", String(e)]))));
      </script><script src="${target}/api/bridge.js"></script></body></html>`);
    });
    await new Promise<void>((resolve) => foreign.listen(0, "127.0.0.1", resolve));
    const foreignOrigin = `http://127.0.0.1:${(foreign.address() as AddressInfo).port}`;
    const other = await browser.context.newPage();
    const statuses: Array<[string, number]> = [];
    other.on("response", (response) => {
      if (response.url().startsWith(target)) {
        statuses.push([new URL(response.url()).pathname, response.status()]);
      }
    });
    try {
      await other.goto(foreignOrigin);
      await other.evaluate(() => (window as unknown as { done: Promise<void> }).done);
      expect(await other.evaluate(() => "__VELMORA_IPC__" in window)).toBe(false);
      expect(await other.evaluate(() => "__VELMORA_BOOT__" in window)).toBe(false);
      expect(statuses.length).toBeGreaterThanOrEqual(4);
      for (const [path, status] of statuses) expect(status, path).toBe(403);
    } finally {
      await other.close();
      foreign.closeAllConnections();
      await new Promise<void>((resolve) => foreign.close(() => resolve()));
    }
    expect((await simRequests()).length).toBe(requestsBefore);
    expect(await sessionsFile()).toBe(storedBefore);
  });
});
