import type { PersistStorage, StorageValue } from "zustand/middleware";
import type { StoreKey } from "../../bridge/boot";
import { getBoot } from "../../bridge/boot";
import { keepRecordText } from "./cachedJson";
import {
  envelopeRecordsWithoutText,
  hasCurrentVersion,
  parseEnvelope,
  serializeEnvelope,
} from "./envelope";
import { type DataKey, parseDataKey } from "./keySealing";
import { createStoreBackend, type StoreBackend } from "./storeBackend";

/**
 * How the next state change is written:
 * - "immediate": the envelope is written at once (and any coalesced text with it);
 * - "coalesced": the newest state is written at most once per coalescing interval;
 * - "none": the change touches nothing that is persisted.
 */
type WriteMode = "immediate" | "coalesced" | "none";

export const COALESCE_INTERVAL_MS = 300;

/**
 * Runs `task` when the page is idle. Where there is no idle callback (WebKitGTK's web view has
 * none), after the next frame: a task run at once would hold back the first paint.
 */
const whenIdle: (task: () => void) => void =
  typeof requestIdleCallback === "function"
    ? (task) => requestIdleCallback(task, { timeout: 2000 })
    : typeof requestAnimationFrame === "function"
      ? (task) => requestAnimationFrame(() => setTimeout(task, 0))
      : (task) => setTimeout(task, 0);

/** Longest stretch of background work in one task; the page stays responsive in between. */
const SLICE_MS = 8;

/** Builds the texts of `records` a slice at a time while the page is idle. */
function keepTextsWhileIdle(records: Iterator<object>): void {
  const slice = () => {
    const end = performance.now() + SLICE_MS;
    for (let next = records.next(); !next.done; next = records.next()) {
      keepRecordText(next.value);
      if (performance.now() >= end) {
        setTimeout(slice, 0);
        return;
      }
    }
  };
  whenIdle(slice);
}

export interface StorePersistenceOptions<S> {
  key: StoreKey;
  /** Turns the in-memory persisted fields into what is written (e.g. sealed API keys). */
  toStored?: (state: S, dataKey: DataKey | null) => unknown;
  /** Turns a stored state back into the in-memory form (e.g. opened API keys). */
  fromStored?: (state: unknown, dataKey: DataKey | null) => unknown;
}

export interface StorePersistence<S> {
  /** The persist middleware's `storage` option. */
  readonly storage: PersistStorage<S>;
  /** Runs a store operation whose write may wait up to the coalescing interval. */
  coalesced<T>(operation: () => T): T;
  /** Runs a store operation that changes nothing persisted, so nothing is written. */
  unpersisted<T>(operation: () => T): T;
  /** Runs `operation` and writes what it changed once, at its end (with any waiting text). */
  inOneWrite<T>(operation: () => T): T;
  /** Writes the waiting coalesced text now, if there is one. */
  flush(): void;
}

interface Environment {
  backend: StoreBackend;
  dataKey: DataKey | null;
  persistences: Array<StorePersistence<unknown>>;
}

let environment: Environment | null = null;

/** Another writer whose waiting changes go with the stores' (the host's history). */
export interface FlushTarget {
  flush(): void;
  whenIdle(): Promise<void>;
}
const flushTargets: FlushTarget[] = [];

export function registerFlushTarget(target: FlushTarget): void {
  flushTargets.push(target);
  getEnvironment();
}

function flushAll(): void {
  for (const persistence of environment?.persistences ?? []) persistence.flush();
  for (const target of flushTargets) target.flush();
}

/**
 * Writes every coalesced text now and resolves when the host (or local storage) has taken all
 * writes handed over so far. The desktop shell calls it as `window.__velmoraFlush` when the
 * window is about to close.
 */
export function flushPendingWrites(): Promise<void> {
  if (environment === null) return Promise.resolve();
  flushAll();
  return Promise.all([
    environment.backend.whenIdle(),
    ...flushTargets.map((target) => target.whenIdle()),
  ]).then(() => undefined);
}

declare global {
  interface Window {
    __velmoraFlush?: () => Promise<void>;
  }
}

function watchPageLifecycle(): void {
  if (typeof window === "undefined") return;
  window.__velmoraFlush = flushPendingWrites;
  window.addEventListener("pagehide", flushAll);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") flushAll();
  });
}

function getEnvironment(): Environment {
  if (environment === null) {
    environment = {
      backend: createStoreBackend(),
      dataKey: parseDataKey(getBoot()?.dataKey),
      persistences: [],
    };
    watchPageLifecycle();
  }
  return environment;
}

/** The storage kind the stores were given: the host's files, local storage, or memory only. */
export function storageKind(): StoreBackend["kind"] {
  return getEnvironment().backend.kind;
}

export function createStorePersistence<S>(
  options: StorePersistenceOptions<S>,
): StorePersistence<S> {
  const env = getEnvironment();
  const { key } = options;
  const toStored = options.toStored ?? ((state: S) => state);
  const fromStored = options.fromStored ?? ((state: unknown) => state);

  let mode: WriteMode = "immediate";
  let waiting: StorageValue<S> | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  function writeNow(value: StorageValue<S>): void {
    env.backend.write(key, serializeEnvelope(toStored(value.state, env.dataKey)));
  }

  function cancelTimer(): void {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  function flush(): void {
    cancelTimer();
    const value = waiting;
    waiting = null;
    if (value !== null) writeNow(value);
  }

  function withMode<T>(next: WriteMode, operation: () => T): T {
    const previous = mode;
    mode = next;
    try {
      return operation();
    } finally {
      mode = previous;
    }
  }

  const storage: PersistStorage<S> = {
    getItem(name) {
      const { text, isImport } = env.backend.read(name as StoreKey);
      if (text === null) return null;
      const envelope = parseEnvelope(text);
      if (envelope === null) return null;
      if (!hasCurrentVersion(envelope) || envelope.state === undefined) {
        return envelope as StorageValue<S>;
      }
      const value = { ...envelope, state: fromStored(envelope.state, env.dataKey) as S };
      // Moving in from local storage: the host gets the record once, keys sealed as usual.
      if (isImport) writeNow(value);
      // The first write after the start would otherwise build the text of the whole stored
      // history at once (a send does that write); build it while the page is idle instead, a
      // few records per task, so that write finds the texts of the stored records kept. A store
      // that writes transformed copies (sealed keys) keeps nothing for the next write, so it has
      // nothing to warm.
      else if (options.toStored === undefined) {
        keepTextsWhileIdle(envelopeRecordsWithoutText(value.state));
      }
      return value;
    },
    setItem(_name, value) {
      if (mode === "none") return;
      if (mode === "coalesced") {
        waiting = value;
        timer ??= setTimeout(flush, COALESCE_INTERVAL_MS);
        return;
      }
      cancelTimer();
      waiting = null;
      writeNow(value);
    },
    removeItem(name) {
      cancelTimer();
      waiting = null;
      env.backend.remove(name as StoreKey);
    },
  };

  const persistence: StorePersistence<S> = {
    storage,
    coalesced: (operation) => withMode("coalesced", operation),
    unpersisted: (operation) => withMode("none", operation),
    inOneWrite(operation) {
      try {
        return withMode("coalesced", operation);
      } finally {
        flush();
      }
    },
    flush,
  };
  env.persistences.push(persistence as StorePersistence<unknown>);
  return persistence;
}
