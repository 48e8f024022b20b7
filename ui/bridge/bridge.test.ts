import { afterEach, describe, expect, it } from "vitest";
import { invoke } from "./core";
import { listen } from "./event";
import { hasBridge } from "./hasBridge";
import { FakeHost } from "./testing/fakeHost";

afterEach(() => {
  delete window.__VELMORA_IPC__;
  delete window.__VELMORA_BOOT__;
});

describe("bridge wrappers", () => {
  it("see the bridge only when the shell injected it", () => {
    expect(hasBridge()).toBe(false);
    window.__VELMORA_IPC__ = new FakeHost();
    expect(hasBridge()).toBe(true);
  });

  it.each([
    { name: "a text", reason: "not allowed", text: "not allowed" },
    { name: "an Error", reason: new Error("boom"), text: "boom" },
    { name: "an object", reason: { code: 3 }, text: '{"code":3}' },
  ])("invoke rejects with text when the host rejects with $name", async ({ reason, text }) => {
    const host = new FakeHost();
    host.invoke = () => Promise.reject(reason);
    window.__VELMORA_IPC__ = host;
    await expect(invoke("stream_llm", {})).rejects.toBe(text);
  });

  it("invoke and listen reject with a text outside the desktop app", async () => {
    await expect(invoke("cancel_stream", { key: "k" })).rejects.toMatch(/桥接不可用/);
    await expect(listen("stream-chunk", () => {})).rejects.toMatch(/桥接不可用/);
  });

  it("listen delivers events until its unsubscribe function is called, once", async () => {
    const host = new FakeHost();
    window.__VELMORA_IPC__ = host;
    const seen: unknown[] = [];
    const unlisten = await listen("stream-chunk", (p) => seen.push(p));
    const event = { roundId: "r", llmId: "m", data: "x", done: false, error: null };
    host.emit(event);
    unlisten();
    unlisten();
    host.emit(event);
    expect(seen).toEqual([event]);
    expect(host.log.filter((l) => l === "unlisten")).toHaveLength(1);
    expect(host.listenerCount).toBe(0);
  });
});
