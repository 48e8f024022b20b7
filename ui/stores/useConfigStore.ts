import { create } from "zustand";
import { persist } from "zustand/middleware";
import { newId } from "./ids";
import { type DataKey, openApiKey, sealApiKey } from "./persistence/keySealing";
import { createStorePersistence } from "./persistence/storageAdapter";
import { DEFAULT_SETTINGS } from "./presets";
import type { AppSettings, ModelConfig, NewModelConfig } from "./types";

export const CONFIG_KEY = "velmora-config";

/** What the store writes: its whole data state, in this order. */
export interface PersistedConfig {
  configs: ModelConfig[];
  settings: AppSettings;
}

export interface ConfigState extends PersistedConfig {
  /** Appends a copy with a fresh id (any id it carries is replaced); returns that id. */
  addConfig(config: NewModelConfig | ModelConfig): string;
  updateConfig(id: string, fields: Partial<ModelConfig>): void;
  deleteConfig(id: string): void;
  toggleEnabled(id: string): void;
  reorderConfigs(ids: readonly string[]): void;
  updateSettings(fields: Partial<AppSettings>): void;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** API keys are written sealed (or empty when the page has no data key), never in the clear. */
function sealKeys(state: PersistedConfig, dataKey: DataKey | null): PersistedConfig {
  return {
    configs: state.configs.map((config) =>
      typeof config.apiKey === "string"
        ? { ...config, apiKey: sealApiKey(config.apiKey, dataKey) }
        : config,
    ),
    settings: state.settings,
  };
}

function openKeys(stored: unknown, dataKey: DataKey | null): unknown {
  if (!isRecord(stored) || !Array.isArray(stored.configs)) return stored;
  return {
    ...stored,
    configs: stored.configs.map((config: unknown) =>
      isRecord(config) && typeof config.apiKey === "string"
        ? { ...config, apiKey: openApiKey(config.apiKey, dataKey) }
        : config,
    ),
  };
}

const persistence = createStorePersistence<PersistedConfig>({
  key: CONFIG_KEY,
  toStored: sealKeys,
  fromStored: openKeys,
});

/** A stored list replaces the empty one and stored settings replace the defaults, each whole. */
function mergeStored(stored: unknown, current: ConfigState): ConfigState {
  if (!isRecord(stored)) return current;
  const { configs, settings } = stored;
  return {
    ...current,
    ...(Array.isArray(configs) ? { configs: configs as ModelConfig[] } : {}),
    ...(isRecord(settings) ? { settings: settings as unknown as AppSettings } : {}),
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
    }),
    {
      name: CONFIG_KEY,
      storage: persistence.storage,
      partialize: (state): PersistedConfig => ({
        configs: state.configs,
        settings: state.settings,
      }),
      version: 0,
      merge: mergeStored,
    },
  ),
);
