// Outcome of the latest store write, reported to the user once per run of failures.

export const STORAGE_FULL_WARNING =
  "存储空间已满，最新的更改只保存在内存中。请删除一些旧对话以释放空间。";
export const STORAGE_WRITE_FAILED_WARNING =
  "保存失败，最新的更改只保存在内存中。请检查磁盘空间，或删除一些旧对话后重试。";
export const STORAGE_UNAVAILABLE_WARNING =
  "无法使用本地存储，更改只保存在内存中，关闭窗口后将丢失。";

type WarningListener = (warning: string | null) => void;

let isFailing = false;
let currentWarning: string | null = null;
const listeners = new Set<WarningListener>();

function emit(warning: string | null): void {
  currentWarning = warning;
  for (const listener of listeners) listener(warning);
}

/** A write failed: the warning is raised only for the first failure after a success. */
export function reportWriteFailure(warning: string): void {
  if (isFailing) return;
  isFailing = true;
  emit(warning);
}

/** A write succeeded: everything in memory is stored again, so the warning goes away. */
export function reportWriteSuccess(): void {
  if (!isFailing) return;
  isFailing = false;
  emit(null);
}

export function currentStorageWarning(): string | null {
  return currentWarning;
}

export function onStorageWarning(listener: WarningListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
