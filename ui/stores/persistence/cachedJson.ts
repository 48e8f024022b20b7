// JSON text of store records, built from pieces kept per record. Records are values (a change
// makes new objects along its path and keeps the rest), so the text of a record that is still the
// same object is still right. A long session then costs each write only the records that changed,
// instead of the whole history, while the text stays exactly what JSON.stringify gives.

/**
 * Objects this deep or deeper are written whole, and their text is kept for the next write. In the
 * sessions envelope (envelope → state → sessions → session → rounds → round) that is a round.
 */
const CACHED_DEPTH = 5;

const texts = new WeakMap<object, string>();

function isPlainRecord(value: object): boolean {
  if (typeof (value as { toJSON?: unknown }).toJSON === "function") return false;
  if (Array.isArray(value)) return true;
  const prototype = Object.getPrototypeOf(value) as unknown;
  return prototype === Object.prototype || prototype === null;
}

function textOf(value: unknown, depth: number): string | undefined {
  if (value === null || typeof value !== "object" || !isPlainRecord(value)) {
    return JSON.stringify(value);
  }
  const kept = texts.get(value);
  if (kept !== undefined) return kept;
  if (depth >= CACHED_DEPTH) {
    const text = JSON.stringify(value);
    texts.set(value, text);
    return text;
  }
  // Pieces are joined with `+`, which links long texts instead of copying them: the history's
  // text is copied once, when the storage takes it, instead of once per level.
  let text = "";
  let separator = "";
  if (Array.isArray(value)) {
    for (const item of value as unknown[]) {
      text += separator + (textOf(item, depth + 1) ?? "null");
      separator = ",";
    }
    return "[" + text + "]";
  }
  for (const key of Object.keys(value)) {
    const part = textOf((value as Record<string, unknown>)[key], depth + 1);
    if (part === undefined) continue;
    text += separator + JSON.stringify(key) + ":" + part;
    separator = ",";
  }
  return "{" + text + "}";
}

/** The same text as `JSON.stringify(value)`, reusing the text of records written before. */
export function stringifyRecords(value: unknown): string | undefined {
  return textOf(value, 0);
}

/**
 * The records of `value` whose text a write would keep and that have none kept yet, one at a
 * time, so their texts can be built a few at a time (see `keepRecordText`).
 */
export function* recordsWithoutText(value: unknown, depth = 0): Generator<object> {
  if (value === null || typeof value !== "object" || !isPlainRecord(value)) return;
  if (texts.has(value)) return;
  if (depth >= CACHED_DEPTH) {
    yield value;
    return;
  }
  const children = Array.isArray(value) ? (value as unknown[]) : Object.values(value);
  for (const child of children) yield* recordsWithoutText(child, depth + 1);
}

/** Builds and keeps the text of one record, as a write would. */
export function keepRecordText(record: object): void {
  if (!texts.has(record)) texts.set(record, JSON.stringify(record));
}
