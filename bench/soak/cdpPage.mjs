// Debian's Chromium, headless, driven over the DevTools protocol alone. Playwright enables the
// network domain on every page it drives, and its records (request bodies among them: the store
// writes carry the whole sessions text) grew the renderer by ~3 MB per round, which the page does
// not; here only Runtime, Input, Page, HeapProfiler and Memory are used.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import WebSocket from "ws";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "../common/chromiumArgs.mjs";

export async function openCdpPage({ profile, width, height }) {
  const browser = spawn(
    CHROMIUM_PATH,
    [
      ...CHROMIUM_ARGS,
      // With a session bus, Chromium would wait on a keyring for its cookie store.
      "--password-store=basic",
      "--lang=zh-CN",
      `--window-size=${width},${height}`,
      `--user-data-dir=${profile}`,
      "--remote-debugging-port=0",
      "about:blank",
    ],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  const address = await new Promise((done, fail) => {
    browser.once("exit", (code) => fail(new Error(`chromium exited with ${code}`)));
    createInterface({ input: browser.stderr }).on("line", (line) => {
      const match = /DevTools listening on (ws:\S+)/.exec(line);
      if (match) done(match[1]);
    });
  });
  const socket = new WebSocket(address, { perMessageDeflate: false });
  await new Promise((done, fail) => socket.once("open", done).once("error", fail));
  let nextId = 0;
  const waiting = new Map();
  socket.on("message", (data) => {
    const message = JSON.parse(data);
    const settle = waiting.get(message.id);
    if (!settle) return;
    waiting.delete(message.id);
    if (message.error) settle.fail(new Error(`${message.error.message} (${settle.method})`));
    else settle.done(message.result);
  });
  const send = (method, params = {}, sessionId = undefined) =>
    new Promise((done, fail) => {
      const id = ++nextId;
      waiting.set(id, { done, fail, method });
      socket.send(JSON.stringify({ id, method, params, sessionId }));
    });
  const { targetInfos } = await send("Target.getTargets");
  const target = targetInfos.find((info) => info.type === "page");
  const { sessionId } = await send("Target.attachToTarget", {
    targetId: target.targetId,
    flatten: true,
  });
  const call = (method, params) => send(method, params, sessionId);

  /** Runs `step(argument)` in the page and hands back its value. */
  async function step(fn, argument) {
    const { result, exceptionDetails } = await call("Runtime.evaluate", {
      expression: `(${fn.toString()})(${JSON.stringify(argument ?? {})})`,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) {
      throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
    }
    return result.value;
  }

  return {
    goto: (url) => call("Page.navigate", { url }),
    step,
    /** Types `text` into the composer and presses Enter, as the keyboard would. */
    async send(text) {
      await step(
        ({ text }) => {
          const box = document.querySelector("textarea");
          const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value");
          setValue.set.call(box, text);
          box.dispatchEvent(new Event("input", { bubbles: true }));
          box.focus();
        },
        { text },
      );
      const key = { key: "Enter", code: "Enter", windowsVirtualKeyCode: 13 };
      await call("Input.dispatchKeyEvent", { type: "keyDown", text: "\r", ...key });
      await call("Input.dispatchKeyEvent", { type: "keyUp", ...key });
    },
    /** The page's JS heap in MB after a full collection. */
    async heapAfterCollection() {
      await call("HeapProfiler.collectGarbage");
      return (await call("Runtime.getHeapUsage")).usedSize / 2 ** 20;
    },
    /**
     * Nodes the renderer keeps alive (in any document or detached from all) and event
     * listeners, as counted after a full collection (call `heapAfterCollection` first).
     */
    async domCounters() {
      const { nodes, jsEventListeners } = await call("Memory.getDOMCounters");
      return { liveNodes: nodes, listeners: jsEventListeners };
    },
    pressure: () => call("Memory.simulatePressureNotification", { level: "critical" }),
    async close() {
      socket.close();
      browser.kill("SIGTERM");
      await new Promise((done) =>
        browser.exitCode !== null ? done() : browser.once("exit", done),
      );
    },
  };
}
