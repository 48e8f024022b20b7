import { STORE_KEYS, type StoreKey } from "../../bridge/boot";
import { getBoot } from "../../bridge/boot";
import { hasBridge } from "../../bridge/hasBridge";
import { HostWriter, type SendText } from "./hostWriter";
import {
  hostWriteWarning,
  reportWriteFailure,
  reportWriteSuccess,
  STORAGE_FULL_WARNING,
  STORAGE_UNAVAILABLE_WARNING,
  STORAGE_WRITE_FAILED_WARNING,
} from "./storageStatus";

/** Where the two stores keep their envelope texts. Reads are synchronous, writes never block. */
export interface StoreBackend {
  readonly kind: "host" | "local" | "memory";
  /** The stored text; `isImport` marks text taken from local storage for a host without a file. */
  read(key: StoreKey): { text: string | null; isImport: boolean };
  write(key: StoreKey, text: string): void;
  remove(key: StoreKey): void;
  /** Resolves when every write handed over so far has been acknowledged. */
  whenIdle(): Promise<void>;
}

function probeLocalStorage(): Storage | null {
  try {
    const storage = window.localStorage;
    if (!storage) return null;
    storage.getItem("velmora-probe");
    return storage;
  } catch {
    return null;
  }
}

function isQuotaError(error: unknown): boolean {
  if (!(error instanceof DOMException)) return false;
  return (
    error.name === "QuotaExceededError" ||
    error.name === "NS_ERROR_DOM_QUOTA_REACHED" ||
    error.code === 22 ||
    error.code === 1014
  );
}

function createLocalBackend(storage: Storage): StoreBackend {
  return {
    kind: "local",
    read: (key) => ({ text: storage.getItem(key), isImport: false }),
    write(key, text) {
      try {
        storage.setItem(key, text);
      } catch (error) {
        // The in-memory state stands; the user is told once until a write succeeds again.
        console.error(`Velmora: could not store "${key}"`, error);
        reportWriteFailure(
          key,
          isQuotaError(error) ? STORAGE_FULL_WARNING : STORAGE_WRITE_FAILED_WARNING,
        );
        return;
      }
      reportWriteSuccess(key);
    },
    remove: (key) => storage.removeItem(key),
    whenIdle: () => Promise.resolve(),
  };
}

function createMemoryBackend(): StoreBackend {
  return {
    kind: "memory",
    read: () => ({ text: null, isImport: false }),
    write(key) {
      console.warn(`Velmora: local storage is unavailable, "${key}" is kept in memory only`);
      reportWriteFailure(key, STORAGE_UNAVAILABLE_WARNING);
    },
    remove: () => {},
    whenIdle: () => Promise.resolve(),
  };
}

let coreModule: Promise<typeof import("../../bridge/core")> | null = null;

const sendThroughBridge: SendText = async (key, text) => {
  coreModule ??= import("../../bridge/core");
  const { invoke } = await coreModule;
  await invoke("store_write", { key, value: text });
};

function createHostBackend(
  snapshot: Partial<Record<StoreKey, string | null>>,
  send: SendText,
  legacy: Storage | null,
): StoreBackend {
  const writer = new HostWriter(send, {
    onSuccess: (key) => reportWriteSuccess(key as StoreKey),
    onFailure(key, reason) {
      console.error(`Velmora: the host could not store "${key}":`, reason);
      reportWriteFailure(key as StoreKey, hostWriteWarning(reason));
    },
  });
  const taken = new Set<StoreKey>();
  return {
    kind: "host",
    read(key) {
      // Each store reads its text once, when it is created, and keeps what it read in its own
      // state: the page holds no second copy of the texts (tens of megabytes with a long history).
      if (taken.has(key)) return { text: null, isImport: false };
      taken.add(key);
      const text = snapshot[key];
      delete snapshot[key];
      if (typeof text === "string") return { text, isImport: false };
      // No file yet: an older version may have kept the store in local storage.
      let legacyText: string | null = null;
      try {
        legacyText = legacy?.getItem(key) ?? null;
      } catch {
        legacyText = null;
      }
      return { text: legacyText, isImport: legacyText !== null };
    },
    write: (key, text) => writer.write(key, text),
    remove: () => {},
    whenIdle: () => writer.whenIdle(),
  };
}

/** Picks the backend once, from what the page was given when it loaded. */
export function createStoreBackend(): StoreBackend {
  const boot = getBoot();
  const snapshot = boot?.stores;
  // The host's stores come with its bridge, in the window and in browser mode alike.
  if (snapshot !== null && typeof snapshot === "object" && hasBridge()) {
    const backend = createHostBackend(snapshot, sendThroughBridge, probeLocalStorage());
    // Told before anything is written, so the user knows from the start that nothing will be kept.
    if (boot?.storesReadOnly !== undefined) {
      for (const key of STORE_KEYS) reportWriteFailure(key, hostWriteWarning(boot.storesReadOnly));
    }
    return backend;
  }
  const storage = probeLocalStorage();
  return storage ? createLocalBackend(storage) : createMemoryBackend();
}
