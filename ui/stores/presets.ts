import type { AppSettings, NewModelConfig, ProviderPreset } from "./types";

/** Provider buttons of the model dialog, in display order. */
export const PROVIDER_PRESETS: readonly ProviderPreset[] = [
  { key: "openai", label: "OpenAI", baseUrl: "https://api.openai.com/v1", provider: "openai" },
  {
    key: "anthropic",
    label: "Anthropic",
    baseUrl: "https://api.anthropic.com",
    provider: "anthropic",
  },
  {
    key: "deepseek",
    label: "DeepSeek",
    baseUrl: "https://api.deepseek.com/v1",
    provider: "openai",
  },
  { key: "groq", label: "Groq", baseUrl: "https://api.groq.com/openai/v1", provider: "openai" },
  {
    key: "together",
    label: "Together AI",
    baseUrl: "https://api.together.xyz/v1",
    provider: "openai",
  },
  { key: "ollama", label: "Ollama", baseUrl: "http://localhost:11434/v1", provider: "openai" },
  {
    key: "siliconflow",
    label: "SiliconFlow",
    baseUrl: "https://api.siliconflow.cn/v1",
    provider: "openai",
  },
  { key: "custom", label: "Custom", baseUrl: "", provider: "custom" },
];

export const COLOR_CHOICES: readonly string[] = [
  "#7c6ff7",
  "#00d4aa",
  "#4ade80",
  "#fbbf24",
  "#f87171",
  "#60a5fa",
  "#f472b6",
  "#a78bfa",
];

export const ICON_CHOICES: readonly string[] = [
  "🤖",
  "⚡",
  "🧠",
  "🦾",
  "🔮",
  "🌟",
  "💡",
  "🚀",
  "🦊",
  "🐉",
];

/** A new model as the dialog starts it. */
export const DEFAULT_MODEL_CONFIG: Readonly<NewModelConfig> = {
  name: "",
  icon: "🤖",
  provider: "openai",
  baseUrl: "",
  apiKey: "",
  model: "",
  color: "#7c6ff7",
  enabled: true,
  temperature: 0.7,
  maxTokens: 2048,
  systemPrompt: "",
  extraBody: "",
  useProxy: false,
  includeUsage: true,
};

export const DEFAULT_SETTINGS: Readonly<AppSettings> = {
  tokensPerDot: 3,
  dotSize: 8,
  globalSystemPrompt: "",
  temperature: 0.7,
  maxTokens: 2048,
};
