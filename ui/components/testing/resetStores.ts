import { DEFAULT_SETTINGS } from "../../stores/presets";
import type { ModelConfig, ModelResponse, NewModelConfig } from "../../stores/types";
import { DEFAULT_MODEL_CONFIG } from "../../stores/presets";
import { useConfigStore } from "../../stores/useConfigStore";
import { useSessionStore } from "../../stores/useSessionStore";

/** Empties both stores (and local storage) between view tests. */
export function resetStores(): void {
  localStorage.clear();
  useSessionStore.setState({ sessions: [], currentSessionId: null, storageWarnings: {} });
  useConfigStore.setState({ configs: [], settings: { ...DEFAULT_SETTINGS } });
}

export function modelInput(name: string, extra: Partial<NewModelConfig> = {}): NewModelConfig {
  return {
    ...DEFAULT_MODEL_CONFIG,
    name,
    baseUrl: "http://127.0.0.1:9/v1",
    model: `${name.toLowerCase()}-model`,
    ...extra,
  };
}

/** Adds models through the store's own operation and returns them as stored. */
export function addModels(...names: string[]): ModelConfig[] {
  for (const name of names) useConfigStore.getState().addConfig(modelInput(name));
  return useConfigStore.getState().configs;
}

export function response(llmId: string, fields: Partial<ModelResponse> = {}): ModelResponse {
  return {
    llmId,
    content: "",
    status: "pending",
    ttft: 0,
    totalTime: 0,
    totalTokens: 0,
    avgTps: 0,
    currentTps: 0,
    speedDots: [],
    tokenBuffer: 0,
    ...fields,
  };
}
