import { beforeEach, describe, expect, it } from "vitest";
import { COLOR_CHOICES, DEFAULT_MODEL_CONFIG, ICON_CHOICES, PROVIDER_PRESETS } from "./presets";
import { envelopeOf, freshStores, resetPageGlobals } from "./testing/freshStores";
import type { NewModelConfig } from "./types";

type Stores = Awaited<ReturnType<typeof freshStores>>;
let stores: Stores;
const state = () => stores.useConfigStore.getState();
const stored = () => localStorage.getItem("velmora-config");
// Without boot data the page has no data key, so every key is written empty.
const persisted = () =>
  envelopeOf({
    configs: state().configs.map((c) => ({ ...c, apiKey: "" })),
    settings: state().settings,
  });

const model = (name: string, extra: Partial<NewModelConfig> = {}): NewModelConfig => ({
  ...DEFAULT_MODEL_CONFIG,
  name,
  baseUrl: "http://127.0.0.1:1/v1",
  model: "sim",
  ...extra,
});

beforeEach(async () => {
  resetPageGlobals();
  stores = await freshStores();
});

describe("defaults and presets", () => {
  it("starts with no models and the default settings", () => {
    expect(state().configs).toEqual([]);
    expect(state().settings).toEqual({
      tokensPerDot: 3,
      dotSize: 8,
      globalSystemPrompt: "",
      temperature: 0.7,
      maxTokens: 2048,
    });
    expect(Object.keys(state().settings)).toEqual([
      "tokensPerDot",
      "dotSize",
      "globalSystemPrompt",
      "temperature",
      "maxTokens",
    ]);
  });

  it("offers the provider presets, colours and icons in order", () => {
    expect(PROVIDER_PRESETS.map((p) => [p.key, p.label, p.provider])).toEqual([
      ["openai", "OpenAI", "openai"],
      ["anthropic", "Anthropic", "anthropic"],
      ["deepseek", "DeepSeek", "openai"],
      ["groq", "Groq", "openai"],
      ["together", "Together AI", "openai"],
      ["ollama", "Ollama", "openai"],
      ["siliconflow", "SiliconFlow", "openai"],
      ["custom", "Custom", "custom"],
    ]);
    const urls = PROVIDER_PRESETS.map((p) => p.baseUrl);
    expect(urls.filter((u) => u.startsWith("https://") && u.endsWith("/v1"))).toHaveLength(5);
    expect(urls[1]).toMatch(/^https:\/\/[a-z.]+$/); // Anthropic: scheme and host only
    expect(urls[5]).toBe("http://localhost:11434/v1");
    expect(urls[7]).toBe("");
    expect(COLOR_CHOICES).toEqual([
      "#7c6ff7",
      "#00d4aa",
      "#4ade80",
      "#fbbf24",
      "#f87171",
      "#60a5fa",
      "#f472b6",
      "#a78bfa",
    ]);
    expect(ICON_CHOICES).toEqual(["🤖", "⚡", "🧠", "🦾", "🔮", "🌟", "💡", "🚀", "🦊", "🐉"]);
    expect(Object.keys(DEFAULT_MODEL_CONFIG)).toEqual([
      "name",
      "icon",
      "provider",
      "baseUrl",
      "apiKey",
      "model",
      "color",
      "enabled",
      "temperature",
      "maxTokens",
      "systemPrompt",
      "extraBody",
      "useProxy",
      "includeUsage",
    ]);
    expect(DEFAULT_MODEL_CONFIG).toMatchObject({
      icon: "🤖",
      provider: "openai",
      color: "#7c6ff7",
      enabled: true,
      temperature: 0.7,
      maxTokens: 2048,
      useProxy: false,
    });
  });
});

describe("operations", () => {
  it("addConfig appends copies with fresh ids, also for a copy of another record", () => {
    const first = state().addConfig(model("Same"));
    const second = state().addConfig(model("Same"));
    const copy = state().addConfig({ ...state().configs[0] });
    const ids = state().configs.map((c) => c.id);
    expect(ids).toEqual([first, second, copy]);
    expect(new Set(ids).size).toBe(3);
    expect(Object.keys(state().configs[2]).at(-1)).toBe("id");
    expect(state().configs[0].id).toBe(first);
    expect(stored()).toBe(persisted());
  });

  it("updateConfig replaces the given fields in place, keeping position", () => {
    const a = state().addConfig(model("A"));
    const b = state().addConfig(model("B"));
    const untouched = state().configs[1];
    state().updateConfig(a, { ...state().configs[0], name: "A2", temperature: 0.1 });
    expect(state().configs.map((c) => [c.id, c.name])).toEqual([
      [a, "A2"],
      [b, "B"],
    ]);
    expect(state().configs[0].temperature).toBe(0.1);
    expect(state().configs[1]).toBe(untouched);
    expect(stored()).toBe(persisted());
  });

  it("toggleEnabled flips one record; deleteConfig removes one", () => {
    const a = state().addConfig(model("A"));
    const b = state().addConfig(model("B"));
    state().toggleEnabled(b);
    expect(state().configs.map((c) => c.enabled)).toEqual([true, false]);
    state().deleteConfig(a);
    expect(state().configs.map((c) => c.id)).toEqual([b]);
    expect(stored()).toBe(persisted());
  });

  it.each(["toggleEnabled", "updateConfig", "deleteConfig"] as const)(
    "%s with an unknown id keeps the list and still writes",
    (operation) => {
      state().addConfig(model("A"));
      const before = state().configs;
      localStorage.removeItem("velmora-config");
      if (operation === "updateConfig") state().updateConfig("unknown", { name: "x" });
      else state()[operation]("unknown");
      expect(state().configs).toBe(before);
      expect(stored()).toBe(persisted());
    },
  );

  it("reorderConfigs keeps only the named records, in the given order", () => {
    const [a, b, c] = ["A", "B", "C"].map((n) => state().addConfig(model(n)));
    state().reorderConfigs([c, "unknown", a, c]);
    expect(state().configs.map((x) => x.id)).toEqual([c, a]);
    expect(state().configs.some((x) => x.id === b)).toBe(false);
  });

  it("updateSettings replaces the given settings", () => {
    state().updateSettings({ tokensPerDot: 5, globalSystemPrompt: "  " });
    expect(state().settings).toMatchObject({
      tokensPerDot: 5,
      dotSize: 8,
      globalSystemPrompt: "  ",
    });
    expect(stored()).toBe(persisted());
  });
});
