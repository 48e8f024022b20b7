import { describe, expect, it } from "vitest";
import type { VelmoraBoot } from "../../bridge/boot";
import { DEFAULT_MODEL_CONFIG } from "../../stores/presets";
import {
  HISTORY_IMPORT_FAILED_TEXT,
  historyKeptAsideText,
  KEYS_LOCKED_TEXT,
  KEYS_UNPROTECTED_TEXT,
  keptAsideText,
  startNotices,
} from "./startNotices";

const plainKept = { ...DEFAULT_MODEL_CONFIG, apiKey: "sk-old", keptApiKey: "sk-old" };
const sealedKept = { ...DEFAULT_MODEL_CONFIG, apiKey: "", keptApiKey: "enc:v1:AAAA" };

describe("the notices of a start", () => {
  it.each<{ name: string; boot?: VelmoraBoot; configs?: (typeof plainKept)[]; texts: string[] }>([
    { name: "a clean start", boot: { dataKey: "k" }, texts: [] },
    {
      name: "a damaged history kept aside",
      boot: { storesKeptAside: { "velmora-sessions": "/d/store/velmora-sessions.json.damaged-1" } },
      texts: [keptAsideText("对话记录", "/d/store/velmora-sessions.json.damaged-1")],
    },
    {
      name: "both stores kept aside, in store order",
      boot: {
        storesKeptAside: { "velmora-config": "/d/c.damaged", "velmora-sessions": "/d/s.damaged" },
      },
      texts: [keptAsideText("对话记录", "/d/s.damaged"), keptAsideText("模型设置", "/d/c.damaged")],
    },
    {
      name: "keys locked, with the host's reason",
      boot: { dataKeyLocked: "系统密钥环没有响应，已保存的密钥暂时无法解密 (no answer)" },
      texts: ["系统密钥环没有响应，已保存的密钥暂时无法解密。"],
    },
    {
      name: "keys locked, a reason naming the way out",
      boot: {
        dataKeyLocked:
          "系统密钥环中找不到数据密钥。如确认原密钥已丢失，删除 /home/u/.local/share/x/data-key.keyring 后重新启动即可改用新密钥 (no entry)",
      },
      texts: [
        "系统密钥环中找不到数据密钥。如确认原密钥已丢失，删除 /home/u/.local/share/x/data-key.keyring 后重新启动即可改用新密钥。",
      ],
    },
    {
      name: "keys locked, a reason that is not for the user",
      boot: { dataKeyLocked: "lookup failed" },
      texts: [KEYS_LOCKED_TEXT],
    },
    {
      name: "a damaged history database kept aside",
      boot: { historyKeptAside: "/d/store/velmora-history.db.damaged-1" },
      texts: [historyKeptAsideText("/d/store/velmora-history.db.damaged-1")],
    },
    {
      name: "an earlier store file that could not be imported, with the host's reason",
      boot: { historyImportError: "旧的对话记录文件已损坏 (parse: unexpected end)" },
      texts: [`旧的对话记录文件已损坏。${HISTORY_IMPORT_FAILED_TEXT}`],
    },
    {
      name: "an import failure whose reason is not for the user",
      boot: { historyImportError: "sqlite: busy" },
      texts: [HISTORY_IMPORT_FAILED_TEXT],
    },
    { name: "a plain key kept unprotected", configs: [plainKept], texts: [KEYS_UNPROTECTED_TEXT] },
    { name: "a sealed key kept as it was", configs: [sealedKept], texts: [] },
  ])("$name", ({ boot, configs = [], texts }) => {
    expect(startNotices(boot, configs).map((notice) => notice.text)).toEqual(texts);
  });
});
