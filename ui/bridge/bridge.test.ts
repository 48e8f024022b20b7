import { afterEach, describe, expect, it } from "vitest";
import { loadDesktopStores } from "./boot";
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

describe("desktop store texts left out of the boot data", () => {
  /** The boot object as the host's document script leaves it: frozen, its stores object not. */
  function injected(storesToFetch?: ("velmora-sessions" | "velmora-config")[]) {
    window.__VELMORA_BOOT__ = Object.freeze({
      dataKey: "a2V5",
      stores: { "velmora-config": "{}" },
      ...(storesToFetch ? { storesToFetch } : {}),
    });
  }

  it("fetches each named text into the stores before they are created", async () => {
    injected(["velmora-sessions"]);
    const asked: string[] = [];
    await loadDesktopStores((async (url: string) => {
      asked.push(url);
      return new Response("长的历史", { status: 200 });
    }) as typeof fetch);
    expect(asked).toEqual(["/__store/velmora-sessions"]);
    expect(window.__VELMORA_BOOT__!.stores).toEqual({
      "velmora-config": "{}",
      "velmora-sessions": "长的历史",
    });
  });

  it("fails the start when a text cannot be had, rather than start the stores empty", async () => {
    injected(["velmora-sessions"]);
    await expect(
      loadDesktopStores((async () => new Response("not found", { status: 404 })) as typeof fetch),
    ).rejects.toThrow("HTTP 404");
    expect(window.__VELMORA_BOOT__!.stores).not.toHaveProperty("velmora-sessions");
  });

  it("asks for nothing when every text came with the page", async () => {
    injected();
    let asked = false;
    await loadDesktopStores((async () => {
      asked = true;
      return new Response("");
    }) as typeof fetch);
    expect(asked).toBe(false);
  });
});
