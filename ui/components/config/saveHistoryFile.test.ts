import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../../bridge/testing/fakeHost";
import { resetPageGlobals } from "../../stores/testing/freshStores";
import { saveHistoryFile } from "./saveHistoryFile";

// The exported history in the desktop window: the host's save dialog where the host has one,
// the clipboard where it has none; a failed write is not hidden by a copy.

let host: FakeHost;
let copied: string[];

beforeEach(() => {
  resetPageGlobals();
  host = new FakeHost();
  window.__VELMORA_IPC__ = host;
  copied = [];
  vi.stubGlobal("navigator", {
    clipboard: { writeText: async (t: string) => void copied.push(t) },
  });
});

afterEach(() => vi.unstubAllGlobals());

function answerSave(answer: () => unknown): void {
  const invoke = host.invoke.bind(host);
  host.invoke = async (cmd, args) => (cmd === "save_text_file" ? answer() : invoke(cmd, args));
}

describe("saveHistoryFile in the window", () => {
  it.each([
    [
      "a host without the save dialog: the clipboard",
      (): unknown => Promise.reject("Command save_text_file not found"),
      { kind: "clipboard" },
      ["{}"],
    ],
    [
      "the dialog saved it",
      (): unknown => "/home/u/velmora-history.json",
      { kind: "file", path: "/home/u/velmora-history.json" },
      [],
    ],
    ["the user cancelled the dialog", (): unknown => null, { kind: "cancelled" }, []],
  ] as const)("%s", async (_, answer, saved, clipboard) => {
    answerSave(answer);
    await expect(saveHistoryFile("velmora-history.json", "{}", false)).resolves.toEqual(saved);
    expect(copied).toEqual(clipboard);
  });

  it("a write that failed is reported, not copied", async () => {
    answerSave(() => Promise.reject("保存失败：磁盘已满 (write: No space left on device)"));
    await expect(saveHistoryFile("velmora-history.json", "{}", false)).rejects.toBe(
      "保存失败：磁盘已满 (write: No space left on device)",
    );
    expect(copied).toEqual([]);
  });
});
