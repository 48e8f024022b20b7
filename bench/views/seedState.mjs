// The stored state a long-time user has: 8 models and one session of 200 finished rounds.
import { randomUUID } from "node:crypto";

const COLORS = [
  "#7c6ff7",
  "#00d4aa",
  "#4ade80",
  "#fbbf24",
  "#f87171",
  "#60a5fa",
  "#f472b6",
  "#a78bfa",
];
const ICONS = ["🤖", "⚡", "🧠", "🦾", "🔮", "🌟", "💡", "🚀"];

const ANSWER = [
  "## 对比结果",
  "",
  "下面是一段**较长**的回答，含有表格、公式和代码，用来模拟真实的历史记录。",
  "",
  "| 模型 | 首字 | 速度 |",
  "|---|---:|---:|",
  "| 甲 | 320 ms | 86 t/s |",
  "| 乙 | 540 ms | 61 t/s |",
  "",
  "平均速度 $v = \\frac{N}{t}$，其中 $N$ 为 token 数。",
  "",
  "```python",
  "def estimate(text):",
  "    return len(text) / 4",
  "```",
  "",
  "- 第一点：首字延迟包含网络往返；",
  "- 第二点：速度会随长度变化。",
  "",
].join("\n");

/** One model's settings as the config store keeps them: the given fields over the app's defaults. */
export function modelConfig({ name, icon = "", provider = "openai", baseUrl, model, color, id }) {
  return {
    name,
    icon,
    provider,
    baseUrl,
    apiKey: "",
    model,
    color,
    enabled: true,
    temperature: 0.7,
    maxTokens: 2048,
    systemPrompt: "",
    extraBody: "",
    useProxy: false,
    id: id ?? randomUUID(),
  };
}

/**
 * `models` model settings against the simulator at `simOrigin`, named "Model 1"…; providers
 * alternate between openai and anthropic unless `provider` names one.
 */
export function seedConfigs({ simOrigin, models, modelId, provider }) {
  return Array.from({ length: models }, (_, i) => {
    const kind = provider ?? (i % 2 === 0 ? "openai" : "anthropic");
    return modelConfig({
      name: `Model ${i + 1}`,
      icon: ICONS[i % ICONS.length],
      provider: kind,
      baseUrl: kind === "openai" ? `${simOrigin}/v1` : simOrigin,
      model: Array.isArray(modelId) ? modelId[i % modelId.length] : modelId,
      color: COLORS[i % COLORS.length],
    });
  });
}

/** A session as the sessions store keeps it. */
export function seedSession({ title, createdAt, updatedAt = createdAt, rounds = [] }) {
  return { id: randomUUID(), title, createdAt, updatedAt, rounds };
}

/** The config store's text, as the app writes it, of these model settings and default settings. */
export function configStoreText(configs) {
  const settings = {
    tokensPerDot: 3,
    dotSize: 8,
    globalSystemPrompt: "",
    temperature: 0.7,
    maxTokens: 2048,
  };
  return JSON.stringify({ state: { configs, settings }, version: 0 });
}

/** The two store texts, as the app writes them, of these models and sessions. */
export function storeTextsOf({ configs, sessions, currentSessionId }) {
  return {
    "velmora-config": configStoreText(configs),
    "velmora-sessions": JSON.stringify({
      state: { sessions, currentSessionId },
      version: 0,
    }),
  };
}

export function seedState({ simOrigin, models = 8, rounds = 200, modelId }) {
  const configs = seedConfigs({ simOrigin, models, modelId });
  const dots = Array.from({ length: 60 }, (_, i) => ({ color: COLORS[(i >> 3) % 5] }));
  const now = Date.now();
  const history = Array.from({ length: rounds }, (_, r) => ({
    id: randomUUID(),
    userMessage: `第 ${r + 1} 个问题`,
    timestamp: now - (rounds - r) * 60_000,
    responses: configs.map((config, m) => ({
      llmId: config.id,
      content: ANSWER,
      status: "done",
      ttft: 300 + m * 10,
      totalTime: 4000 + m * 100,
      totalTokens: 180,
      avgTps: 45 + m,
      currentTps: 50 + m,
      speedDots: dots,
      tokenBuffer: 0,
    })),
  }));
  const session = seedSession({
    title: "第 1 个问题",
    createdAt: now - rounds * 60_000,
    updatedAt: now,
    rounds: history,
  });
  return storeTextsOf({ configs, sessions: [session], currentSessionId: session.id });
}
