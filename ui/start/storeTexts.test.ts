import { afterEach, describe, expect, it } from "vitest";
import { loadDesktopStores } from "./storeTexts";

afterEach(() => {
  delete window.__VELMORA_BOOT__;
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
