import { STORE_KEYS, type VelmoraBoot } from "../../bridge/boot";
import type { NewModelConfig } from "../../stores/types";
import { hasUnprotectedApiKey } from "../../stores/useConfigStore";
import { STORE_LABELS } from "./storeLabels";

export interface StartNotice {
  id: string;
  title: string;
  text: string;
}

export const KEYS_LOCKED_TEXT =
  "数据密钥暂时无法读取，已保存的 API 密钥无法解密，重新输入的密钥本次不会保存。";
export const KEYS_UNPROTECTED_TEXT =
  "没有可用的数据密钥：已保存的 API 密钥仍以明文保存在本地，没有加密保护；新输入的密钥只保存在内存中。";

export function keptAsideText(label: string, path: string): string {
  return `已保存的${label}文件已损坏，无法读取。原文件已保留在 ${path}，本次从空白开始。`;
}

export function historyKeptAsideText(path: string): string {
  return `对话记录数据库已损坏，无法打开。原数据库已保留在 ${path}，本次从空白开始。`;
}

export const HISTORY_IMPORT_FAILED_TEXT =
  "旧版的对话记录文件无法导入，已原样保留，下次启动时会再试。";

/** The host's Chinese reason without its technical part, when it has a usable one. */
function hostPart(reason: string): string | null {
  const detailStart = reason.lastIndexOf(" (");
  const text = (detailStart >= 0 ? reason.slice(0, detailStart) : reason).trim();
  if (!/\p{Script=Han}/u.test(text) || /\p{Cc}/u.test(text) || text.length > 300) return null;
  return sentence(text);
}

function sentence(text: string): string {
  return /[。！？.!?]$/.test(text) ? text : `${text}。`;
}

/**
 * The host's reason the keys are locked: its Chinese part, which may name a file of the data
 * folder (the way out when the keyring lost the key), so letters are allowed here; the technical
 * part in parentheses is left out.
 */
function lockedText(reason: string): string {
  const detailStart = reason.lastIndexOf(" (");
  const text = (detailStart >= 0 ? reason.slice(0, detailStart) : reason).trim();
  if (!/\p{Script=Han}/u.test(text) || /\p{Cc}/u.test(text) || text.length > 300) {
    return KEYS_LOCKED_TEXT;
  }
  return sentence(text);
}

/** What the user must know about how this start went: read once from the boot data and keys. */
export function startNotices(
  boot: VelmoraBoot | undefined,
  configs: readonly NewModelConfig[],
): StartNotice[] {
  const notices: StartNotice[] = [];
  for (const key of STORE_KEYS) {
    const path = boot?.storesKeptAside?.[key];
    if (typeof path !== "string") continue;
    notices.push({
      id: `kept-aside-${key}`,
      title: `${STORE_LABELS[key]}已损坏`,
      text: keptAsideText(STORE_LABELS[key], path),
    });
  }
  if (typeof boot?.historyKeptAside === "string") {
    notices.push({
      id: "history-kept-aside",
      title: "对话记录已损坏",
      text: historyKeptAsideText(boot.historyKeptAside),
    });
  }
  if (typeof boot?.historyImportError === "string") {
    const reason = hostPart(boot.historyImportError);
    notices.push({
      id: "history-import-failed",
      title: "对话记录未导入",
      text: reason === null ? HISTORY_IMPORT_FAILED_TEXT : `${reason}${HISTORY_IMPORT_FAILED_TEXT}`,
    });
  }
  if (typeof boot?.dataKeyLocked === "string") {
    notices.push({
      id: "keys-locked",
      title: "API 密钥已锁定",
      text: lockedText(boot.dataKeyLocked),
    });
  }
  if (configs.some(hasUnprotectedApiKey)) {
    notices.push({ id: "keys-unprotected", title: "API 密钥未加密", text: KEYS_UNPROTECTED_TEXT });
  }
  return notices;
}
