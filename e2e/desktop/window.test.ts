import { execFile } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { WebDriver } from "selenium-webdriver";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { APP_PATH } from "../helpers/paths";
import { startSim, type Sim } from "../helpers/servers";
import { exportedHistory } from "./helpers/userVerbs";
import {
  APP_ORIGIN,
  closeApp,
  invoke,
  openApp,
  screenshot,
  startWebDriver,
  unlockKeyring,
  waitForAppExit,
  xWindowIcon,
  xWindows,
  type Driver,
} from "./desktopSession";

// The real `velmora` window under Xvfb, driven through WebKitWebDriver (the app runs with
// --automation), with a real round through the bridge to velmora-sim.

interface ChunkEvent {
  roundId: string;
  llmId: string;
  data: string;
  done: boolean;
  error: string | null;
  atMs: number;
  headMs: number;
}

const SIM_REQUEST_BODY = JSON.stringify({
  model: "sim-instant",
  stream: true,
  messages: [{ role: "user", content: "desktop smoke test" }],
});

let dataHome: string;
let sim: Sim;
let driver: Driver;
let session: WebDriver | null = null;
let appEnv: NodeJS.ProcessEnv = {};

beforeAll(async () => {
  dataHome = mkdtempSync(join(tmpdir(), "velmora-desktop-"));
  const keyringEnv = await unlockKeyring(join(dataHome, "keyring"));
  sim = await startSim();
  appEnv = {
    ...keyringEnv,
    XDG_DATA_HOME: join(dataHome, "data"),
    XDG_CACHE_HOME: join(dataHome, "cache"),
  };
  driver = await startWebDriver(appEnv);
});

afterEach(async () => {
  if (session) await closeApp(session);
  session = null;
});

afterAll(async () => {
  await driver?.stop();
  await sim?.stop();
  // The web view's helper processes may still be finishing their last writes.
  rmSync(dataHome, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

/** Runs `velmora` with `args` in the environment the driver's sessions get, to its end. */
function runApp(args: string[]): Promise<{ status: number | null; stderr: string }> {
  return new Promise((resolve, reject) => {
    execFile(
      APP_PATH,
      args,
      { env: { ...process.env, ...appEnv }, timeout: 30_000 },
      (error, _out, stderr) => {
        if (error && typeof error.code !== "number") return reject(error);
        resolve({ status: error ? Number(error.code) : 0, stderr });
      },
    );
  });
}

async function simRequestPaths(): Promise<string[]> {
  const log = (await (await fetch(`${sim.origin}/__requests`)).json()) as unknown;
  const entries = Array.isArray(log) ? log : ((log as { requests?: unknown[] }).requests ?? []);
  return entries.map((entry) => String((entry as { path?: unknown }).path));
}

describe("the desktop window", () => {
  it("opens as Velmora at 1280×800 with its icon and the bridge in the page", async () => {
    session = await openApp(driver);
    expect(await session.getTitle()).toBe("Velmora");
    expect(await session.getCurrentUrl()).toBe(`${APP_ORIGIN}/`);
    expect(await session.executeScript("return [innerWidth, innerHeight]")).toEqual([1280, 800]);

    // GTK also keeps a hidden 10×10 leader window under the same name.
    const windows = (await xWindows("Velmora")).filter((window) => window.width > 10);
    expect(windows).toHaveLength(1);
    expect(windows[0]).toMatchObject({ width: 1280, height: 800 });
    expect(await xWindowIcon(windows[0].id)).toContain("Icon (32 x 32)");

    const boot = (await session.executeScript(
      "return [typeof window.__VELMORA_IPC__.invoke, typeof window.__VELMORA_IPC__.listen, window.__VELMORA_BOOT__.dataKey]",
    )) as [string, string, string];
    expect(boot.slice(0, 2)).toEqual(["function", "function"]);
    expect(Buffer.from(boot[2], "base64")).toHaveLength(32);

    await session.sleep(1500); // let the UI finish its first paint for the picture
    await screenshot(session, "main-window");
  });

  it("cannot be made smaller than 900×600", async () => {
    session = await openApp(driver);
    await session.manage().window().setRect({ width: 500, height: 400 });
    expect(await session.manage().window().getRect()).toMatchObject({ width: 900, height: 600 });
    expect(await session.executeScript("return [innerWidth, innerHeight]")).toEqual([900, 600]);

    await session.manage().window().setRect({ width: 1100, height: 700 });
    expect(await session.manage().window().getRect()).toMatchObject({ width: 1100, height: 700 });
  });

  it("streams a round from velmora-sim through the bridge, every chunk in order", async () => {
    session = await openApp(driver);
    const roundId = "7f9c2a1e-0000-4000-8000-000000000001";
    const llmId = "model-a";
    const outcome = (await session.executeAsyncScript(
      `const [request, done] = arguments;
       const events = [];
       const ipc = window.__VELMORA_IPC__;
       ipc.listen("stream-chunk", (event) => events.push(event)).then(async (id) => {
         let result;
         try {
           result = { ok: true, value: await ipc.invoke("stream_llm", request) };
         } catch (error) {
           result = { ok: false, error };
         }
         await ipc.unlisten("stream-chunk", id);
         done({ result, events });
       });`,
      {
        url: `${sim.origin}/v1/chat/completions`,
        headers: { "Content-Type": "application/json" },
        body: SIM_REQUEST_BODY,
        roundId,
        llmId,
      },
    )) as { result: { ok: boolean; value?: unknown; error?: unknown }; events: ChunkEvent[] };

    expect(outcome.result).toEqual({ ok: true, value: null });
    const { events } = outcome;
    expect(events.length).toBeGreaterThan(2);
    for (const event of events) expect(event).toMatchObject({ roundId, llmId, error: null });
    const last = events[events.length - 1];
    expect(last).toMatchObject({ roundId, llmId, data: "", done: true, error: null });
    expect(events.slice(0, -1).every((event) => !event.done)).toBe(true);
    // Every event carries the host's arrival time, in order, none before the response head.
    for (const [index, event] of events.entries()) {
      expect(event.atMs).toBeGreaterThanOrEqual(event.headMs);
      if (index > 0) expect(event.atMs).toBeGreaterThanOrEqual(events[index - 1].atMs);
    }

    // The same request made directly gives the same bytes (the simulator is deterministic apart
    // from the "created" time stamp).
    const direct = await fetch(`${sim.origin}/v1/chat/completions`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: SIM_REQUEST_BODY,
    });
    const withoutTime = (text: string) => text.replace(/"created":\d+/g, '"created":0');
    const received = events.map((event) => event.data).join("");
    expect(withoutTime(received)).toBe(withoutTime(await direct.text()));
  });

  it("refuses commands it does not know or does not grant", async () => {
    session = await openApp(driver);
    expect(await invoke(session, "open_file", {})).toEqual({
      ok: false,
      error: "Command open_file not found",
    });
    expect(await invoke(session, "shell:event.emit", { event: "stream-chunk" })).toEqual({
      ok: false,
      error: "Command shell:event.emit not allowed by ACL",
    });
    expect(await invoke(session, "stream_llm", { url: 5 })).toEqual({
      ok: false,
      error: "argument `url` of command `stream_llm`: expected text, got number",
    });
  });

  it("gives a reloaded page the bridge and the stores' newest texts again", async () => {
    session = await openApp(driver);
    const row = await session.wait(
      () =>
        session!.executeScript<string | null>(
          `return document.querySelector("li[data-session-id]")?.getAttribute("data-session-id") ?? null`,
        ),
      10_000,
    );
    // The new session reached the history database: a reloaded page must be given it, though
    // the window's first document was given the history as it was at the start.
    await session.wait(
      async () => JSON.stringify(await exportedHistory(session!)).includes(row!),
      10_000,
    );

    await session.navigate().refresh();
    await session.wait(
      () =>
        session!.executeScript(
          "return document.querySelectorAll('li[data-session-id]').length > 0",
        ),
      10_000,
    );
    const reloaded = (await session.executeScript(
      `return [typeof window.__VELMORA_IPC__.invoke,
               document.querySelector("li[data-session-id]").getAttribute("data-session-id")]`,
    )) as [string, string];
    // The session it shows came with the boot data (a page without it would make a new one).
    expect(reloaded).toEqual(["function", row]);
    // And the bridge carries messages both ways.
    expect(await invoke(session, "stream_llm", { url: 5 })).toEqual({
      ok: false,
      error: "argument `url` of command `stream_llm`: expected text, got number",
    });
  });

  it("keeps local storage and the data key across a restart", async () => {
    session = await openApp(driver);
    const marker = `kept-${Date.now()}`;
    const firstKey = await session.executeScript(
      `localStorage.setItem("velmora-e2e", arguments[0]); return window.__VELMORA_BOOT__.dataKey;`,
      marker,
    );
    // WebKit writes local storage to disk about a second after the change.
    await session.sleep(2500);
    await closeApp(session);
    session = null;

    session = await openApp(driver);
    expect(await session.executeScript(`return localStorage.getItem("velmora-e2e")`)).toBe(marker);
    expect(await session.executeScript("return window.__VELMORA_BOOT__.dataKey")).toBe(firstKey);
    // The keyring answered, so the key never touched the file system.
    expect(readdirSync(join(dataHome, "data", "com.velmora.app"))).not.toContain("data-key");
  });

  it("runs once per user: a second start hands over to the running instance", async () => {
    session = await openApp(driver);
    const second = await runApp([]);
    expect(second.status).toBe(0); // it asked the running instance to come forward, then left
    const automated = await runApp(["--automation"]);
    expect(automated.status).toBe(101);
    expect(automated.stderr).toContain(
      "velmora-shell 应用启动失败: another instance is already running for this user",
    );
    const windows = (await xWindows("Velmora")).filter((window) => window.width > 10);
    expect(windows).toHaveLength(1);
    expect(await invoke(session, "cancel_stream", { key: "still-here" })).toEqual({
      ok: true,
      value: null,
    });
  });

  it("ends when its window closes, even while a stream runs", async () => {
    session = await openApp(driver);
    const endless = JSON.stringify({
      model: "sim-slow?len=100000", // hours of answer at this speed
      stream: true,
      messages: [{ role: "user", content: "never finishes" }],
    });
    await session.executeScript(
      `const [request] = arguments;
       window.chunks = 0;
       const ipc = window.__VELMORA_IPC__;
       ipc.listen("stream-chunk", () => window.chunks++).then(() => ipc.invoke("stream_llm", request));`,
      {
        url: `${sim.origin}/v1/chat/completions`,
        headers: { "Content-Type": "application/json" },
        body: endless,
        roundId: "7f9c2a1e-0000-4000-8000-000000000002",
        llmId: "model-b",
      },
    );
    await session.wait(
      async () => Number(await session!.executeScript("return window.chunks")) > 1,
      20_000,
    );

    // Closing the only window ends the session and the process, without waiting for the stream.
    await session.close();
    session = null;
    await waitForAppExit();
  });

  it("refuses to leave the app's origin, in the page and in frames", async () => {
    session = await openApp(driver);
    await session.executeScript(
      `const frame = document.createElement("iframe");
       frame.src = arguments[0] + "/frame-navigation";
       document.body.appendChild(frame);
       location.href = arguments[0] + "/top-navigation";`,
      sim.origin,
    );
    // A navigation that was let through would reach the simulator within milliseconds.
    await session.sleep(1000);
    expect(await session.getCurrentUrl()).toBe(`${APP_ORIGIN}/`);
    const paths = await simRequestPaths();
    expect(paths).not.toContain("/top-navigation");
    expect(paths).not.toContain("/frame-navigation");
    // The page is still the app's, bridge included.
    expect(await invoke(session, "cancel_stream", { key: "none" })).toEqual({
      ok: true,
      value: null,
    });
  });
});
