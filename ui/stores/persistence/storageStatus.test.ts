import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHistoryHost } from "../history/testing/fakeHistoryHost";
import { freshStores, resetPageGlobals } from "../testing/freshStores";
import { bytesToBase64 } from "./base64";
import {
  hostWriteWarning,
  KEPT_IN_MEMORY_NOTE,
  STORAGE_WRITE_FAILED_WARNING,
} from "./storageStatus";

const DATA_KEY = bytesToBase64(new Uint8Array(32).map((_, i) => i * 5 + 3));
const HELD_ELSEWHERE =
  "另一个 Velmora 进程正在使用这些数据，这里的更改不会保存 (/data/store/.lock is held by process 4242; this process does not write the stores)";

describe("the warning for a store the host did not write", () => {
  it.each([
    {
      name: "disk full, technical reason dropped",
      reason: "保存失败：磁盘已满 (write velmora-sessions.json: No space left on device)",
      warning: `保存失败：磁盘已满。${KEPT_IN_MEMORY_NOTE}`,
    },
    {
      name: "another process owns the stores",
      reason: HELD_ELSEWHERE,
      warning: `另一个 Velmora 进程正在使用这些数据，这里的更改不会保存。${KEPT_IN_MEMORY_NOTE}`,
    },
    {
      name: "browser mode's refused PUT",
      reason: "HTTP 507: 保存失败：磁盘为只读 (rename velmora-config.json: Read-only file system)",
      warning: `保存失败：磁盘为只读。${KEPT_IN_MEMORY_NOTE}`,
    },
    { name: "English words", reason: "写入失败: No space left on device", warning: null },
    { name: "no Chinese at all", reason: "command store_write not found", warning: null },
    { name: "a line break", reason: "保存失败\n<img src=x>", warning: null },
    { name: "far too long", reason: "保存失败".repeat(30), warning: null },
    { name: "empty", reason: "", warning: null },
    { name: "not a text", reason: new Error("保存失败"), warning: null },
  ])("$name", ({ reason, warning }) => {
    expect(hostWriteWarning(reason)).toBe(warning ?? STORAGE_WRITE_FAILED_WARNING);
  });
});

describe("the desktop page shows the host's reason", () => {
  beforeEach(() => resetPageGlobals());
  afterEach(() => resetPageGlobals());

  // The conversations are the host's history (ops through history_apply), the settings a file.
  function desktop(boot: { storesReadOnly?: string; historyReadOnly?: string } = {}) {
    const host = new FakeHistoryHost();
    window.__VELMORA_IPC__ = host;
    window.__VELMORA_BOOT__ = {
      dataKey: DATA_KEY,
      stores: { "velmora-config": null },
      history: host.boot(),
      ...boot,
    };
    return host;
  }

  it("when a write fails, and clears it once a write succeeds", async () => {
    const host = desktop();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const stores = await freshStores();
    const s = () => stores.useSessionStore.getState();
    host.applyFailure = "保存失败：磁盘已满 (commit: database or disk is full)";
    const id = s().createSession();
    await stores.flushPendingWrites();
    expect(s().storageWarnings["velmora-sessions"]).toBe(
      `保存失败：磁盘已满。${KEPT_IN_MEMORY_NOTE}`,
    );
    host.applyFailure = null;
    s().renameSession(id, "已恢复");
    await stores.flushPendingWrites();
    expect(s().storageWarnings["velmora-sessions"]).toBeUndefined();
    // The refused batch went again with the next one: nothing of it was lost.
    expect(host.session(id).title).toBe("已恢复");
  });

  it("per store: a good write of the settings does not hide a failing history", async () => {
    const host = desktop();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const stores = await freshStores();
    const s = () => stores.useSessionStore.getState();
    host.applyFailure = "保存失败：磁盘已满 (commit: database or disk is full)";
    const id = s().createSession();
    stores.useConfigStore.getState().updateSettings({ dotSize: 9 });
    await stores.flushPendingWrites();
    expect(s().storageWarnings).toEqual({
      "velmora-sessions": `保存失败：磁盘已满。${KEPT_IN_MEMORY_NOTE}`,
    });
    stores.useConfigStore.getState().updateSettings({ dotSize: 10 });
    await stores.flushPendingWrites();
    expect(s().storageWarnings["velmora-sessions"]).toBeDefined();

    host.applyFailure = null;
    s().renameSession(id, "已恢复");
    await stores.flushPendingWrites();
    expect(s().storageWarnings).toEqual({});
  });

  it("from the start when this process may only read the stores", async () => {
    const host = desktop({ storesReadOnly: HELD_ELSEWHERE, historyReadOnly: HELD_ELSEWHERE });
    host.storeWriteFailure = HELD_ELSEWHERE;
    host.applyFailure = HELD_ELSEWHERE;
    vi.spyOn(console, "error").mockImplementation(() => {});
    const stores = await freshStores();
    const s = () => stores.useSessionStore.getState();
    const expected = `另一个 Velmora 进程正在使用这些数据，这里的更改不会保存。${KEPT_IN_MEMORY_NOTE}`;
    expect(host.storeWrites).toEqual([]);
    expect(s().storageWarnings["velmora-sessions"]).toBe(expected);
    s().createSession();
    await stores.flushPendingWrites();
    expect(s().storageWarnings["velmora-sessions"]).toBe(expected);
  });
});
