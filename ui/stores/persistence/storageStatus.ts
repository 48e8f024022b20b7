import type { StoreKey } from "../../bridge/boot";

// Outcome of the latest store write, reported to the user once per run of failures.

export const STORAGE_FULL_WARNING =
  "存储空间已满，最新的更改只保存在内存中。请删除一些旧对话以释放空间。";
export const STORAGE_WRITE_FAILED_WARNING =
  "保存失败，最新的更改只保存在内存中。请检查磁盘空间，或删除一些旧对话后重试。";
export const STORAGE_UNAVAILABLE_WARNING =
  "无法使用本地存储，更改只保存在内存中，关闭窗口后将丢失。";
/** Follows the host's own reason, which says what failed but not what that means for the data. */
export const KEPT_IN_MEMORY_NOTE = "最新的更改只保存在内存中。";

// The host's texts are its Chinese reason, then the technical one in parentheses:
// "保存失败：磁盘已满 (write velmora-sessions.json: No space left on device)". Only the first part
// is shown, and only when it looks like one: Chinese, one line, short, no words other than the
// product name (anything else, a bridge failure or an HTTP status, gets the generic warning).
const HOST_REASON_MAX_LENGTH = 80;
const HTTP_STATUS_PREFIX = /^HTTP \d{3}: /;
const HAN = /\p{Script=Han}/u;
const CONTROL = /\p{Cc}/u;
const LATIN = /[A-Za-z]/;

/** The user-facing part of a reason the host gave for not storing, or null if it has none. */
export function hostReasonText(reason: unknown): string | null {
  if (typeof reason !== "string") return null;
  let text = reason.replace(HTTP_STATUS_PREFIX, "");
  const detailStart = text.indexOf(" (");
  if (detailStart >= 0) text = text.slice(0, detailStart);
  text = text.trim();
  if (text.length === 0 || text.length > HOST_REASON_MAX_LENGTH) return null;
  if (!HAN.test(text) || CONTROL.test(text)) return null;
  if (LATIN.test(text.replaceAll("Velmora", ""))) return null;
  return text;
}

/** The warning for a store the host did not write: its reason when it gave one, else generic. */
export function hostWriteWarning(reason: unknown): string {
  const text = hostReasonText(reason);
  if (text === null) return STORAGE_WRITE_FAILED_WARNING;
  return `${/[。！？.!?]$/.test(text) ? text : text + "。"}${KEPT_IN_MEMORY_NOTE}`;
}

/** The current warning of each store that is failing to be written; a store without one is fine. */
export type StorageWarnings = Partial<Record<StoreKey, string>>;
type WarningListener = (warnings: StorageWarnings) => void;

// Per store: a good write of one store says nothing about the other.
const failing = new Set<StoreKey>();
let currentWarnings: StorageWarnings = {};
const listeners = new Set<WarningListener>();

function emit(warnings: StorageWarnings): void {
  currentWarnings = warnings;
  for (const listener of listeners) listener(warnings);
}

/** A write of `key` failed: its warning is raised only for the first failure after a success. */
export function reportWriteFailure(key: StoreKey, warning: string): void {
  if (failing.has(key)) return;
  failing.add(key);
  emit({ ...currentWarnings, [key]: warning });
}

/** A write of `key` succeeded: everything of it in memory is stored again, so its warning goes. */
export function reportWriteSuccess(key: StoreKey): void {
  if (!failing.has(key)) return;
  failing.delete(key);
  const next = { ...currentWarnings };
  delete next[key];
  emit(next);
}

export function currentStorageWarnings(): StorageWarnings {
  return currentWarnings;
}

export function onStorageWarnings(listener: WarningListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
