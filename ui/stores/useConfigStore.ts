import { create } from "zustand";
import { persist } from "zustand/middleware";
import { newId } from "./ids";
import { type DataKey, isSealedApiKey, sealApiKey, tryOpenApiKey } from "./persistence/keySealing";
import { enabledIds, storedModelSets, withSetEnabled } from "./modelSets";
import { createStorePersistence } from "./persistence/storageAdapter";
import { DEFAULT_SETTINGS } from "./presets";
import type { AppSettings, ModelConfig, ModelSet, NewModelConfig } from "./types";

export const CONFIG_KEY = "velmora-config";

/** What the store writes: its whole data state, in this order. */
export interface PersistedConfig {
  configs: ModelConfig[];
  settings: AppSettings;
  /** Came later: a record without it has no sets. */
  modelSets?: ModelSet[];
}

export interface ConfigState extends PersistedConfig {
  /** Appends a copy with a fresh id (any id it carries is replaced); returns that id. */
  addConfig(config: NewModelConfig | ModelConfig): string;
  updateConfig(id: string, fields: Partial<ModelConfig>): void;
  deleteConfig(id: string): void;
  toggleEnabled(id: string): void;
  reorderConfigs(ids: readonly string[]): void;
  updateSettings(fields: Partial<AppSettings>): void;
  /** Saves the enabled models as a new set; returns its id. */
  saveModelSet(name: string): string;
  /** Adds a set of the given models (an imported one); returns its id. */
  addModelSet(name: string, modelIds: readonly string[]): string;
  /** Enables exactly the set's models (those that still exist). */
  applyModelSet(id: string): void;
  renameModelSet(id: string, name: string): void;
  /** Replaces the set's models with the ones enabled now. */
  resaveModelSet(id: string): void;
  deleteModelSet(id: string): void;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/**
 * The stored form of one key. With a data key, a typed key is sealed; a sealed key this page could
 * not open goes back exactly as it was read until the user types another. Without a data key
 * nothing typed is written in the clear: the stored text goes back as it was (a plain key is
 * never erased), and a key typed meanwhile lives in memory only.
 */
function storedApiKey(config: ModelConfig, dataKey: DataKey | null): string {
  const kept = config.keptApiKey;
  if (dataKey === null) return kept ?? "";
  if (config.apiKey === "" && kept !== undefined) return kept;
  return sealApiKey(config.apiKey, dataKey);
}

function sealKeys(state: PersistedConfig, dataKey: DataKey | null): PersistedConfig {
  return {
    configs: state.configs.map((config) => {
      if (typeof config.apiKey !== "string") return config;
      const { keptApiKey: _memoryOnly, ...written } = config;
      return { ...written, apiKey: storedApiKey(config, dataKey) };
    }),
    settings: state.settings,
    ...(state.modelSets === undefined ? {} : { modelSets: state.modelSets }),
  };
}

/** The in-memory key fields for a stored key text. */
function openedKey(stored: string, dataKey: DataKey | null): Partial<ModelConfig> {
  if (stored === "") return { apiKey: "" };
  const opened = tryOpenApiKey(stored, dataKey);
  if (opened === null) return { apiKey: "", keptApiKey: stored };
  // A plain key is sealed at the next write; without a data key it stays as it was.
  if (dataKey === null && !isSealedApiKey(stored)) return { apiKey: opened, keptApiKey: stored };
  return { apiKey: opened };
}

function openKeys(stored: unknown, dataKey: DataKey | null): unknown {
  if (!isRecord(stored) || !Array.isArray(stored.configs)) return stored;
  return {
    ...stored,
    configs: stored.configs.map((config: unknown) =>
      isRecord(config) && typeof config.apiKey === "string"
        ? { ...withoutKeptKey(config), ...openedKey(config.apiKey, dataKey) }
        : config,
    ),
  };
}

/** A record without the memory-only field, whatever a stored record claims. */
function withoutKeptKey<T extends object>(config: T): Omit<T, "keptApiKey"> {
  if (!("keptApiKey" in config)) return config;
  const { keptApiKey: _dropped, ...rest } = config as T & { keptApiKey?: unknown };
  return rest;
}

/** Shown for a model whose stored key cannot be opened, until the user types a new one. */
export const UNOPENED_KEY_TEXT = "密钥无法解密，请重新输入";

/** Whether the model's stored key is sealed under a data key this page does not have. */
export function hasUnopenedApiKey(config: NewModelConfig): boolean {
  return config.apiKey === "" && isSealedApiKey(config.keptApiKey ?? "");
}

/** Whether a key is kept in the clear because the page has no data key to seal it with. */
export function hasUnprotectedApiKey(config: NewModelConfig): boolean {
  return typeof config.keptApiKey === "string" && !isSealedApiKey(config.keptApiKey);
}

const persistence = createStorePersistence<PersistedConfig>({
  key: CONFIG_KEY,
  toStored: sealKeys,
  fromStored: openKeys,
});

/** A stored list replaces the empty one and stored settings replace the defaults, each whole. */
function mergeStored(stored: unknown, current: ConfigState): ConfigState {
  if (!isRecord(stored)) return current;
  const { configs, settings, modelSets } = stored;
  return {
    ...current,
    ...(Array.isArray(configs) ? { configs: configs as ModelConfig[] } : {}),
    ...(isRecord(settings) ? { settings: settings as unknown as AppSettings } : {}),
    modelSets: storedModelSets(modelSets),
  };
}

function withoutId(config: NewModelConfig | ModelConfig): NewModelConfig {
  if (!("id" in config)) return { ...config };
  const { id: _replaced, ...rest } = config;
  return rest;
}

export const useConfigStore = create<ConfigState>()(
  persist(
    (set, get) => ({
      configs: [],
      settings: { ...DEFAULT_SETTINGS },
      modelSets: [],

      addConfig(config) {
        const id = newId();
        set({ configs: [...get().configs, { ...withoutId(config), id }] });
        return id;
      },

      updateConfig(id, fields) {
        const configs = get().configs;
        const index = configs.findIndex((c) => c.id === id);
        if (index < 0) {
          set({ configs });
          return;
        }
        const next = configs.slice();
        next[index] = { ...configs[index], ...fields };
        set({ configs: next });
      },

      deleteConfig(id) {
        const configs = get().configs;
        const remaining = configs.filter((c) => c.id !== id);
        set({ configs: remaining.length === configs.length ? configs : remaining });
      },

      toggleEnabled(id) {
        const configs = get().configs;
        const index = configs.findIndex((c) => c.id === id);
        if (index < 0) {
          set({ configs });
          return;
        }
        const next = configs.slice();
        next[index] = { ...configs[index], enabled: !configs[index].enabled };
        set({ configs: next });
      },

      reorderConfigs(ids) {
        const byId = new Map(get().configs.map((c) => [c.id, c]));
        const ordered: ModelConfig[] = [];
        for (const id of ids) {
          const config = byId.get(id);
          if (config === undefined) continue;
          ordered.push(config);
          byId.delete(id); // an id named twice still yields one record
        }
        set({ configs: ordered });
      },

      updateSettings(fields) {
        set({ settings: { ...get().settings, ...fields } });
      },

      saveModelSet(name) {
        const id = newId();
        const { configs, modelSets = [] } = get();
        set({ modelSets: [...modelSets, { id, name, modelIds: enabledIds(configs) }] });
        return id;
      },

      addModelSet(name, modelIds) {
        const id = newId();
        set({ modelSets: [...(get().modelSets ?? []), { id, name, modelIds: [...modelIds] }] });
        return id;
      },

      applyModelSet(id) {
        const found = get().modelSets?.find((s) => s.id === id);
        if (found !== undefined) set({ configs: withSetEnabled(get().configs, found) });
      },

      renameModelSet(id, name) {
        set({ modelSets: get().modelSets?.map((s) => (s.id === id ? { ...s, name } : s)) });
      },

      resaveModelSet(id) {
        const modelIds = enabledIds(get().configs);
        set({ modelSets: get().modelSets?.map((s) => (s.id === id ? { ...s, modelIds } : s)) });
      },

      deleteModelSet(id) {
        set({ modelSets: get().modelSets?.filter((s) => s.id !== id) });
      },
    }),
    {
      name: CONFIG_KEY,
      storage: persistence.storage,
      partialize: (state): PersistedConfig => ({
        configs: state.configs,
        settings: state.settings,
        // Written only once there are sets: a user without any keeps the record older versions wrote.
        ...(state.modelSets?.length ? { modelSets: state.modelSets } : {}),
      }),
      version: 0,
      merge: mergeStored,
    },
  ),
);
