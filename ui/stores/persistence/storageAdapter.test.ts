import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { FakeHistoryHost } from "../history/testing/fakeHistoryHost";
import { FakeHost, settle } from "../../bridge/testing/fakeHost";
import { envelopeOf, freshStores, resetPageGlobals } from "../testing/freshStores";
import { DEFAULT_MODEL_CONFIG, DEFAULT_SETTINGS } from "../presets";
import { newResponse } from "../sessionRecords";
import { bytesToBase64 } from "./base64";
import { STORAGE_FULL_WARNING, STORAGE_UNAVAILABLE_WARNING } from "./storageStatus";

type Stores = Awaited<ReturnType<typeof freshStores>>;

const SESSIONS = "velmora-sessions";
const CONFIG = "velmora-config";
const DATA_KEY = bytesToBase64(new Uint8Array(32).map((_, i) => i * 7 + 1));

function storedSession(id: string, title = "旧对话") {
  return { id, title, createdAt: 1, updatedAt: 2, rounds: [] };
}

beforeEach(() => resetPageGlobals());
afterEach(() => {
  vi.useRealTimers();
  resetPageGlobals();
});

describe("reading back", () => {
  const s1 = storedSession("s1");
  it.each([
    { name: "no entry", text: null, sessions: [], current: null },
    { name: "text that is not JSON", text: "{not json", sessions: [], current: null },
    { name: "JSON that is not an object", text: "42", sessions: [], current: null },
    { name: "no state member", text: JSON.stringify({ version: 0 }), sessions: [], current: null },
    {
      name: "a whole envelope",
      text: envelopeOf({ sessions: [s1], currentSessionId: "s1" }),
      sessions: [s1],
      current: "s1",
    },
    {
      name: "sessions without currentSessionId",
      text: envelopeOf({ sessions: [s1] }),
      sessions: [s1],
      current: null,
    },
    {
      name: "a version that is not a number",
      text: JSON.stringify({ state: { sessions: [s1] }, version: "7" }),
      sessions: [s1],
      current: null,
    },
    {
      name: "no version",
      text: JSON.stringify({ state: { currentSessionId: "x" } }),
      sessions: [],
      current: "x",
    },
  ])("$name", async ({ text, sessions, current }) => {
    if (text !== null) localStorage.setItem(SESSIONS, text);
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    const { useSessionStore } = await freshStores();
    expect(useSessionStore.getState().sessions).toEqual(sessions);
    expect(useSessionStore.getState().currentSessionId).toBe(current);
    // Reading back writes nothing: a text that did not parse stays until the next change.
    expect(setItem).not.toHaveBeenCalled();
    expect(localStorage.getItem(SESSIONS)).toBe(text);
  });

  it("ignores a stored version other than 0, says so on the console, and replaces it at the first change", async () => {
    const text = JSON.stringify({ state: { sessions: [s1], currentSessionId: "s1" }, version: 1 });
    localStorage.setItem(SESSIONS, text);
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const { useSessionStore } = await freshStores();
    expect(useSessionStore.getState().sessions).toEqual([]);
    expect(consoleError).toHaveBeenCalled();
    expect(localStorage.getItem(SESSIONS)).toBe(text);
    const id = useSessionStore.getState().createSession();
    expect(JSON.parse(localStorage.getItem(SESSIONS)!)).toMatchObject({
      state: { currentSessionId: id },
      version: 0,
    });
  });

  it("takes only the persisted fields of a stored state", async () => {
    localStorage.setItem(
      SESSIONS,
      envelopeOf({ sessions: [s1], storageWarning: "stale", createSession: 5 }),
    );
    const { useSessionStore } = await freshStores();
    expect(useSessionStore.getState().storageWarnings).toEqual({});
    expect(typeof useSessionStore.getState().createSession).toBe("function");
  });

  it("replaces the config store's lists and settings whole", async () => {
    const settings = {
      tokensPerDot: 1,
      dotSize: 12,
      globalSystemPrompt: "p",
      temperature: 1,
      maxTokens: 9,
    };
    const configs = [{ ...DEFAULT_MODEL_CONFIG, name: "M", apiKey: "", id: "m1" }];
    localStorage.setItem(CONFIG, envelopeOf({ configs, settings }));
    const { useConfigStore } = await freshStores();
    expect(useConfigStore.getState().configs).toEqual(configs);
    expect(useConfigStore.getState().settings).toEqual(settings);
  });

  it("writes back exactly what it read after a change (round trip)", async () => {
    const { useSessionStore } = await freshStores();
    const sessionId = useSessionStore.getState().createSession();
    const roundId = useSessionStore.getState().addRound(sessionId, '问题 "quoted"\n', ["m"]);
    useSessionStore
      .getState()
      .appendContent(sessionId, roundId, "m", "答案 😀", [{ color: "#4ade80" }], 3, 2);
    useSessionStore.getState().finalizeResponse(sessionId, roundId, "m", 10, 200);
    const text = localStorage.getItem(SESSIONS)!;
    expect(text).not.toMatch(/\n|": /); // compact JSON
    expect(text.startsWith('{"state":{"sessions":[')).toBe(true);
    expect(text.endsWith(',"version":0}')).toBe(true);

    const again = await freshStores();
    const { sessions, currentSessionId } = again.useSessionStore.getState();
    expect(envelopeOf({ sessions, currentSessionId })).toBe(text);
  });
});

describe("speed dots of a stored history", () => {
  it("are one frozen object per colour; dots of another shape stay, and all is written back", async () => {
    const odd = [{ color: "#ffffff", extra: 1 }, "#4ade80", null, { color: 5 }];
    const answer = (llmId: string, speedDots: unknown[]) => ({
      ...newResponse(llmId),
      content: "答",
      status: "done",
      speedDots,
    });
    const rounds = [
      {
        id: "r1",
        userMessage: "一",
        timestamp: 1,
        responses: [answer("a", [{ color: "#4ade80" }, { color: "#f87171" }]), answer("b", odd)],
      },
      {
        id: "r2",
        userMessage: "二",
        timestamp: 2,
        responses: [answer("a", [{ color: "#4ade80" }])],
      },
    ];
    const text = envelopeOf({
      sessions: [{ ...storedSession("s1"), rounds }],
      currentSessionId: "s1",
    });
    localStorage.setItem(SESSIONS, text);

    const { useSessionStore } = await freshStores();
    const [first, second] = useSessionStore.getState().sessions[0].rounds;
    const [green, red] = first.responses[0].speedDots;
    expect(second.responses[0].speedDots[0]).toBe(green);
    expect([green, red]).toEqual([{ color: "#4ade80" }, { color: "#f87171" }]);
    expect(Object.isFrozen(green)).toBe(true);
    expect(first.responses[1].speedDots).toEqual(odd);

    useSessionStore.getState().renameSession("s1", "改名");
    expect(localStorage.getItem(SESSIONS)).toBe(text.replace('"旧对话"', '"改名"'));
  });
});

describe("answers cut off mid-stream", () => {
  it("are closed on reading back as stopped: with text done, without it failed; the rest untouched", async () => {
    const answer = (llmId: string, fields: object) => ({ ...newResponse(llmId), ...fields });
    const finished = answer("a", { content: "完整", status: "done", totalTime: 900, avgTps: 40 });
    const failed = answer("b", { status: "error", error: "HTTP 500: x" });
    const streaming = answer("c", { content: "一半", status: "streaming", currentTps: 33 });
    const waiting = answer("d", { status: "pending" });
    const closedRound = { id: "r1", userMessage: "早", timestamp: 1, responses: [finished] };
    const cutRound = {
      id: "r2",
      userMessage: "晚",
      timestamp: 2,
      responses: [finished, failed, streaming, waiting],
    };
    const quiet = { ...storedSession("s2"), rounds: [closedRound] };
    const cut = { ...storedSession("s1"), rounds: [closedRound, cutRound] };
    localStorage.setItem(SESSIONS, envelopeOf({ sessions: [cut, quiet], currentSessionId: "s1" }));

    const { useSessionStore } = await freshStores();
    const [s1, s2] = useSessionStore.getState().sessions;
    expect(s1.rounds[1].responses).toEqual([
      finished,
      failed,
      { ...streaming, status: "done", stopped: true },
      { ...waiting, status: "error", error: "已停止", stopped: true },
    ]);
    expect([s1.rounds[0], s2]).toEqual([closedRound, quiet]);
  });
});

describe("a long stored history", () => {
  it("is turned into text while the page is idle, so the first change writes only what changed", async () => {
    const rounds = ["r1", "r2", "r3"].map((id) => ({
      id,
      userMessage: `问题 ${id}`,
      timestamp: 1,
      responses: [{ ...newResponse("a"), content: `答案 ${id}`, status: "done" }],
    }));
    const stored = { sessions: [{ ...storedSession("s1"), rounds }], currentSessionId: "s1" };
    localStorage.setItem(SESSIONS, envelopeOf(stored));
    const { useSessionStore } = await freshStores();
    await new Promise((idle) => setTimeout(idle, 100)); // after the next frame

    const stringify = vi.spyOn(JSON, "stringify");
    useSessionStore.getState().renameSession("s1", "新标题");
    // Round records are the objects with answers; none of them is turned into text again.
    const roundsWritten = stringify.mock.calls.filter(([value]) => {
      const record = value as { responses?: unknown } | null;
      return typeof record === "object" && record?.responses !== undefined;
    });
    stringify.mockRestore();
    expect(roundsWritten).toEqual([]);
    expect(localStorage.getItem(SESSIONS)).toBe(
      envelopeOf({
        sessions: [{ ...stored.sessions[0], title: "新标题" }],
        currentSessionId: "s1",
      }),
    );
  });
});

describe("writing while streams run", () => {
  async function streamingSetup() {
    vi.useFakeTimers();
    const stores = await freshStores();
    const s = () => stores.useSessionStore.getState();
    const sessionId = s().createSession();
    const roundId = s().addRound(sessionId, "q", ["a", "b"]);
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    return { stores, s, sessionId, roundId, setItem };
  }
  const expected = (stores: Stores) => {
    const { sessions, currentSessionId } = stores.useSessionStore.getState();
    return envelopeOf({ sessions, currentSessionId });
  };

  it("writes text pieces at most once per 300 ms, and then exactly the current state", async () => {
    const { stores, s, sessionId, roundId, setItem } = await streamingSetup();
    for (let i = 0; i < 50; i++) {
      s().appendContent(sessionId, roundId, i % 2 ? "a" : "b", `p${i} `, [], i, i);
      vi.advanceTimersByTime(20); // 1 s of pieces in all
    }
    expect(setItem.mock.calls.length).toBeGreaterThanOrEqual(3);
    expect(setItem.mock.calls.length).toBeLessThanOrEqual(4);
    vi.advanceTimersByTime(300);
    expect(localStorage.getItem(SESSIONS)).toBe(expected(stores));
  });

  it.each([
    ["finalizeResponse", (c: Ctx) => c.s().finalizeResponse(c.sessionId, c.roundId, "a", 10, 1)],
    ["setResponseError", (c: Ctx) => c.s().setResponseError(c.sessionId, c.roundId, "a", "x")],
    ["addRound", (c: Ctx) => c.s().addRound(c.sessionId, "next", ["a"])],
    ["createSession", (c: Ctx) => c.s().createSession()],
    ["setCurrentSession", (c: Ctx) => c.s().setCurrentSession(c.sessionId)],
    ["pagehide", () => window.dispatchEvent(new Event("pagehide"))],
    [
      "the page being hidden",
      () => {
        vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
        document.dispatchEvent(new Event("visibilitychange"));
      },
    ],
    ["the host's close request", () => void window.__velmoraFlush?.()],
  ])("writes at once on %s", async (_name, trigger) => {
    const ctx = await streamingSetup();
    ctx.s().appendContent(ctx.sessionId, ctx.roundId, "a", "piece", [], 1, 1);
    expect(ctx.setItem).not.toHaveBeenCalled();
    trigger(ctx);
    expect(ctx.setItem).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(SESSIONS)).toBe(expected(ctx.stores));
    vi.advanceTimersByTime(1000);
    expect(ctx.setItem).toHaveBeenCalledTimes(1);
  });

  it("a stop that closes every answer of the round writes the history once, with all of them", async () => {
    const { stores, s, sessionId, roundId, setItem } = await streamingSetup();
    s().appendContent(sessionId, roundId, "a", "piece", [], 1, 1);
    stores.inOneSessionWrite(() => {
      s().finalizeResponse(sessionId, roundId, "a", 10, 1);
      s().setResponseError(sessionId, roundId, "b", "已停止");
    });
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(SESSIONS)).toBe(expected(stores));
    expect(s().sessions[0].rounds[0].responses.map((r) => r.status)).toEqual(["done", "error"]);
    vi.advanceTimersByTime(1000);
    expect(setItem).toHaveBeenCalledTimes(1);
    // Afterwards an immediate change is written at once again.
    s().renameSession(sessionId, "之后");
    expect(setItem).toHaveBeenCalledTimes(2);
  });

  type Ctx = Awaited<ReturnType<typeof streamingSetup>>;
});

describe("failed writes", () => {
  it("a full quota keeps the change in memory, warns once, and the next good write stores all", async () => {
    const stores = await freshStores();
    const s = () => stores.useSessionStore.getState();
    vi.spyOn(console, "error").mockImplementation(() => {});
    // jsdom enforces the same 5 MB quota as the web view.
    const filler = "x".repeat(4_999_000);
    localStorage.setItem("filler", filler);

    const id = s().createSession();
    s().addRound(id, "y".repeat(2000), ["a"]);
    expect(s().sessions[0].rounds).toHaveLength(1);
    expect(s().storageWarnings["velmora-sessions"]).toBe(STORAGE_FULL_WARNING);
    s().dismissStorageWarning("velmora-sessions");
    expect(s().storageWarnings["velmora-sessions"]).toBeUndefined();
    s().renameSession(id, "still full");
    expect(s().storageWarnings["velmora-sessions"]).toBeUndefined(); // reported once, not at every failed write

    localStorage.removeItem("filler");
    s().renameSession(id, "room again");
    expect(s().storageWarnings["velmora-sessions"]).toBeUndefined();
    expect(localStorage.getItem(SESSIONS)).toBe(
      envelopeOf({ sessions: s().sessions, currentSessionId: id }),
    );
    let used = 0;
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i)!;
      used += key.length + localStorage.getItem(key)!.length;
    }
    localStorage.setItem("filler", "x".repeat(5_000_000 - used - 100));
    s().addRound(id, "z".repeat(500), ["a"]);
    expect(s().storageWarnings["velmora-sessions"]).toBe(STORAGE_FULL_WARNING);
  });

  it("without local storage the stores work in memory and warn at each change", async () => {
    const denied = vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    onTestFinished(() => denied.mockRestore());
    const consoleWarn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const stores = await freshStores();
    expect(stores.storageKind()).toBe("memory");
    const id = stores.useSessionStore.getState().createSession();
    stores.useConfigStore.getState().updateSettings({ dotSize: 10 });
    expect(stores.useSessionStore.getState().currentSessionId).toBe(id);
    expect(stores.useConfigStore.getState().settings.dotSize).toBe(10);
    expect(consoleWarn).toHaveBeenCalledTimes(2);
    expect(stores.useSessionStore.getState().storageWarnings).toEqual({
      "velmora-sessions": STORAGE_UNAVAILABLE_WARNING,
      "velmora-config": STORAGE_UNAVAILABLE_WARNING,
    });
  });
});

describe("API keys in the config store", () => {
  const withKey = {
    ...DEFAULT_MODEL_CONFIG,
    name: "M",
    baseUrl: "u",
    model: "m",
    apiKey: "sk-secret-1",
  };

  it("are sealed under the data key and opened again at the next start", async () => {
    window.__VELMORA_BOOT__ = { dataKey: DATA_KEY };
    const first = await freshStores();
    first.useConfigStore.getState().addConfig(withKey);
    const text1 = localStorage.getItem(CONFIG)!;
    first.useConfigStore.getState().updateSettings({ dotSize: 9 });
    const text2 = localStorage.getItem(CONFIG)!;
    expect(text1).not.toContain("sk-secret-1");
    const sealed1 = JSON.parse(text1).state.configs[0].apiKey as string;
    const sealed2 = JSON.parse(text2).state.configs[0].apiKey as string;
    expect(sealed1).toMatch(/^enc:v1:[A-Za-z0-9+/=]+$/);
    expect(sealed2).not.toBe(sealed1); // fresh nonce per write

    const second = await freshStores();
    expect(second.useConfigStore.getState().configs[0].apiKey).toBe("sk-secret-1");
  });

  it("reads an older plain key as it is and seals it at the next write", async () => {
    window.__VELMORA_BOOT__ = { dataKey: DATA_KEY };
    localStorage.setItem(
      CONFIG,
      envelopeOf({
        configs: [{ ...withKey, apiKey: "sk-plain-old", id: "m1" }],
        settings: DEFAULT_SETTINGS,
      }),
    );
    const stores = await freshStores();
    expect(stores.useConfigStore.getState().configs[0].apiKey).toBe("sk-plain-old");
    stores.useConfigStore.getState().toggleEnabled("m1");
    const text = localStorage.getItem(CONFIG)!;
    expect(text).not.toContain("sk-plain-old");
    expect(JSON.parse(text).state.configs[0].apiKey).toMatch(/^enc:v1:/);
  });

  it("without a data key are kept in memory only and written empty", async () => {
    const stores = await freshStores();
    stores.useConfigStore.getState().addConfig(withKey);
    expect(stores.useConfigStore.getState().configs[0].apiKey).toBe("sk-secret-1");
    expect(JSON.parse(localStorage.getItem(CONFIG)!).state.configs[0].apiKey).toBe("");
  });

  it("read as empty when sealed under another machine's key", async () => {
    window.__VELMORA_BOOT__ = { dataKey: DATA_KEY };
    (await freshStores()).useConfigStore.getState().addConfig(withKey);
    window.__VELMORA_BOOT__ = { dataKey: bytesToBase64(new Uint8Array(32)) };
    const stores = await freshStores();
    expect(stores.useConfigStore.getState().configs[0]).toMatchObject({ name: "M", apiKey: "" });
  });

  // A keyring outage between two starts: the page comes up without the key (locked) or with
  // another one. Whatever the user changes meanwhile, the sealed key is written back untouched,
  // and it opens again once the right key returns.
  it.each([
    { name: "no data key (keys locked)", boot: { dataKeyLocked: "系统密钥环没有响应 (x)" } },
    { name: "another data key", boot: { dataKey: bytesToBase64(new Uint8Array(32)) } },
  ])("a sealed key that cannot be opened survives every write: $name", async ({ boot }) => {
    window.__VELMORA_BOOT__ = { dataKey: DATA_KEY };
    (await freshStores()).useConfigStore.getState().addConfig(withKey);
    const sealed = JSON.parse(localStorage.getItem(CONFIG)!).state.configs[0].apiKey as string;

    window.__VELMORA_BOOT__ = boot;
    const during = await freshStores();
    const config = () => during.useConfigStore.getState().configs[0];
    expect(config().apiKey).toBe("");
    const { hasUnopenedApiKey } = await import("../useConfigStore");
    expect(hasUnopenedApiKey(config())).toBe(true);
    during.useConfigStore.getState().toggleEnabled(config().id);
    during.useConfigStore.getState().updateConfig(config().id, { ...config(), name: "Renamed" });
    during.useConfigStore.getState().updateSettings({ dotSize: 11 });
    const written = JSON.parse(localStorage.getItem(CONFIG)!).state.configs[0];
    expect(written).toMatchObject({ name: "Renamed", apiKey: sealed });
    expect(written).not.toHaveProperty("keptApiKey");

    window.__VELMORA_BOOT__ = { dataKey: DATA_KEY };
    const after = await freshStores();
    expect(after.useConfigStore.getState().configs[0]).toMatchObject({
      name: "Renamed",
      apiKey: "sk-secret-1",
    });
  });

  it("a key typed for a model whose key could not be opened replaces the sealed one", async () => {
    window.__VELMORA_BOOT__ = { dataKey: bytesToBase64(new Uint8Array(32).fill(7)) };
    (await freshStores()).useConfigStore.getState().addConfig(withKey);
    window.__VELMORA_BOOT__ = { dataKey: DATA_KEY };
    const stores = await freshStores();
    const { id } = stores.useConfigStore.getState().configs[0];
    stores.useConfigStore.getState().updateConfig(id, { apiKey: "sk-typed-again" });
    const { hasUnopenedApiKey } = await import("../useConfigStore");
    expect(hasUnopenedApiKey(stores.useConfigStore.getState().configs[0])).toBe(false);
    expect((await freshStores()).useConfigStore.getState().configs[0].apiKey).toBe(
      "sk-typed-again",
    );
  });

  it("without a data key an older plain key is kept as it was, never erased", async () => {
    localStorage.setItem(
      CONFIG,
      envelopeOf({
        configs: [{ ...withKey, apiKey: "sk-plain-old", id: "m1" }],
        settings: DEFAULT_SETTINGS,
      }),
    );
    const stores = await freshStores();
    const { hasUnprotectedApiKey } = await import("../useConfigStore");
    expect(hasUnprotectedApiKey(stores.useConfigStore.getState().configs[0])).toBe(true);
    stores.useConfigStore.getState().toggleEnabled("m1");
    expect(JSON.parse(localStorage.getItem(CONFIG)!).state.configs[0].apiKey).toBe("sk-plain-old");
    // A key typed now is not written in the clear; the stored one stays.
    stores.useConfigStore.getState().updateConfig("m1", { apiKey: "sk-typed" });
    expect(stores.useConfigStore.getState().configs[0].apiKey).toBe("sk-typed");
    expect(localStorage.getItem(CONFIG)).not.toContain("sk-typed");
    expect(JSON.parse(localStorage.getItem(CONFIG)!).state.configs[0].apiKey).toBe("sk-plain-old");
  });
});

describe("durable storage through the host", () => {
  // The conversations go to the host's history as ops (see history/); the settings store is
  // written whole through store_write.
  function desktop(history: FakeHistoryHost | null = new FakeHistoryHost()) {
    const host = history ?? new FakeHost();
    window.__VELMORA_IPC__ = host;
    window.__VELMORA_BOOT__ = {
      dataKey: DATA_KEY,
      stores: { [CONFIG]: null },
      ...(history
        ? { history: history.boot() }
        : { historyError: "无法打开对话记录 (open: disk I/O error)" }),
    };
    return host;
  }

  it("writes the settings through store_write and the conversations only as history ops", async () => {
    const host = desktop() as FakeHistoryHost;
    localStorage.setItem(CONFIG, envelopeOf({ configs: [], settings: DEFAULT_SETTINGS }));
    const stores = await freshStores();
    expect(stores.storageKind()).toBe("host");
    const s = () => stores.useSessionStore.getState();
    const id = s().createSession();
    s().renameSession(id, "one");
    s().renameSession(id, "two");
    stores.useConfigStore.getState().addConfig({ ...DEFAULT_MODEL_CONFIG, apiKey: "sk-host" });
    await stores.flushPendingWrites();

    expect(host.storeWrites.map((w) => w.key)).toEqual([CONFIG, CONFIG]);
    const configWrite = host.storeWrites.at(-1)!;
    expect(configWrite.value).not.toContain("sk-host");
    expect(JSON.parse(configWrite.value).state.configs[0].apiKey).toMatch(/^enc:v1:/);
    expect(host.batches.flat().map((op) => op.op)).toEqual([
      "addSession",
      "setCurrentSession",
      "renameSession",
      "renameSession",
    ]);
    expect(host.session(id).title).toBe("two");
  });

  it("moves an older local-storage settings record into the host once, keys sealed", async () => {
    const host = desktop();
    const configs = [{ ...DEFAULT_MODEL_CONFIG, name: "Old", apiKey: "sk-legacy", id: "m1" }];
    localStorage.setItem(CONFIG, envelopeOf({ configs, settings: DEFAULT_SETTINGS }));
    const stores = await freshStores();
    await stores.flushPendingWrites();
    expect(stores.useConfigStore.getState().configs[0]).toMatchObject({
      name: "Old",
      apiKey: "sk-legacy",
    });
    expect(host.storeWrites.map((w) => w.key)).toEqual([CONFIG]);
    const written = JSON.parse(host.storeWrites[0].value);
    expect(written.state.configs[0].name).toBe("Old");
    expect(written.state.configs[0].apiKey).toMatch(/^enc:v1:/);
  });

  it("a history the host cannot open keeps the conversations in memory with the warning", async () => {
    const host = desktop(null);
    const stores = await freshStores();
    const s = () => stores.useSessionStore.getState();
    expect(s().storageWarnings[SESSIONS]).toBe("无法打开对话记录。最新的更改只保存在内存中。");
    const id = s().createSession();
    s().addRound(id, "q", ["a"]);
    await stores.flushPendingWrites();
    expect(s().sessions[0].rounds).toHaveLength(1);
    expect(host.calls.map((c) => c.cmd)).toEqual([]);
  });

  it("the close request resolves only after the host applied the pending ops", async () => {
    const host = desktop() as FakeHistoryHost;
    const stores = await freshStores();
    const s = () => stores.useSessionStore.getState();
    host.holdApplies = true;
    const id = s().createSession();
    const roundId = s().addRound(id, "q", ["a"]);
    s().appendContent(id, roundId, "a", "coalesced piece", [], 1, 1);
    let flushed = false;
    const flushing = window.__velmoraFlush!().then(() => (flushed = true));
    await settle();
    expect(flushed).toBe(false);
    host.releaseApplies();
    await flushing;
    expect(host.session(id).rounds[0].responses[0].content).toBe("coalesced piece");
  });
});
