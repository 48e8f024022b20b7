import { beforeEach, describe, expect, it } from "vitest";
import { FakeHost } from "../../bridge/testing/fakeHost";
import { resetPageGlobals } from "../../stores/testing/freshStores";
import { saveTextFile } from "./saveTextFile";

// A file the page made, saved in the desktop window: through the host's save dialog; a failed
// write is reported with the host's text.

let host: FakeHost;
let asked: unknown[];

beforeEach(() => {
  resetPageGlobals();
  host = new FakeHost();
  window.__VELMORA_IPC__ = host;
  asked = [];
});

function answerSave(answer: () => unknown): void {
  const invoke = host.invoke.bind(host);
  host.invoke = async (cmd, args) => {
    if (cmd !== "save_text_file") return invoke(cmd, args);
    asked.push(args);
    return answer();
  };
}

describe("saveTextFile in the window", () => {
  it.each([
    [
      "the dialog saved it",
      (): unknown => "/home/u/velmora-history.json",
      "/home/u/velmora-history.json",
    ],
    ["the user cancelled the dialog", (): unknown => null, null],
  ] as const)("%s", async (_, answer, saved) => {
    answerSave(answer);
    await expect(
      saveTextFile("velmora-history.json", "{}", "application/json", true),
    ).resolves.toBe(saved);
    expect(asked).toEqual([{ name: "velmora-history.json", text: "{}", kind: "application/json" }]);
  });

  it("a write that failed is reported", async () => {
    answerSave(() => Promise.reject("保存失败：磁盘已满 (write: No space left on device)"));
    await expect(saveTextFile("velmora-history.json", "{}", "application/json", true)).rejects.toBe(
      "保存失败：磁盘已满 (write: No space left on device)",
    );
  });
});
