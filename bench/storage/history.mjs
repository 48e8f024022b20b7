// Stored texts of a user with a long history: three models, Chinese answers of about 1,000
// characters each (2,000 rounds ≈ 22 MB of UTF-8), as the app's store files hold them.

const WORDS = ["模型", "速度", "回答", "对话", "测试", "文本", "数据", "流式", "输出", "比较"];
const WORDS_2 = ["延迟", "令牌", "质量", "结果", "历史", "会话", "窗口", "存储", "关闭", "重启"];
const MODELS = [
  { id: "bench-model-a", name: "甲模型", color: "#3b82f6" },
  { id: "bench-model-b", name: "乙模型", color: "#22c55e" },
  { id: "bench-model-c", name: "丙模型", color: "#f97316" },
];

function prose(seed, characters) {
  let state = (seed * 2654435761) >>> 0;
  const next = () => (state = (state * 1103515245 + 12345) >>> 0);
  const parts = [];
  for (let length = 0; length < characters; length += 4) {
    parts.push(WORDS[next() % WORDS.length], WORDS_2[next() % WORDS_2.length]);
    if (next() % 12 === 0) parts.push(next() % 3 === 0 ? "。\n\n" : "，");
  }
  return parts.join("") + "。";
}

/**
 * `rounds` finished rounds spread over `sessions` sessions; the newest is the current one, or,
 * with `emptyCurrent`, a new empty session after them (the whole history is loaded, none drawn).
 */
export function historyTexts({
  simOrigin,
  model,
  rounds,
  sessions = 1,
  answerCharacters = 1000,
  emptyCurrent = false,
}) {
  const start = Date.UTC(2026, 0, 1);
  const perSession = Math.ceil(rounds / sessions);
  const list = [];
  for (let s = 0; s < sessions; s++) {
    const first = s * perSession;
    const count = Math.max(0, Math.min(perSession, rounds - first));
    list.push({
      id: `b3e0c1a0-0000-4000-8000-${String(s).padStart(12, "0")}`,
      title: `历史对话 ${s + 1}`,
      createdAt: start + first * 60_000,
      updatedAt: start + (first + count) * 60_000,
      rounds: Array.from({ length: count }, (_, offset) => {
        const index = first + offset;
        return {
          id: `b3e0c1a0-0001-4000-8000-${String(index).padStart(12, "0")}`,
          userMessage: `第 ${index + 1} 轮：请比较这些模型的速度`,
          timestamp: start + index * 60_000,
          responses: MODELS.map((m, position) => {
            const content = prose(index * 7 + position + 1, answerCharacters);
            return {
              llmId: m.id,
              content,
              status: "done",
              ttft: 180 + position * 40,
              totalTime: 4200 + position * 300,
              totalTokens: Math.round(content.length / 4),
              avgTps: 60 - position * 5,
              currentTps: 0,
              speedDots: [{ color: "#4ade80" }, { color: "#facc15" }],
              tokenBuffer: 0,
            };
          }),
        };
      }),
    });
  }
  if (emptyCurrent) {
    const at = start + rounds * 60_000;
    list.push({
      id: "b3e0c1a0-0002-4000-8000-000000000000",
      title: "新对话",
      createdAt: at,
      updatedAt: at,
      rounds: [],
    });
  }
  list.reverse();
  const configs = MODELS.map((m) => ({
    name: m.name,
    icon: "",
    provider: "openai",
    baseUrl: `${simOrigin}/v1`,
    apiKey: "",
    model,
    color: m.color,
    enabled: true,
    temperature: 0.7,
    maxTokens: 2048,
    systemPrompt: "",
    extraBody: "",
    useProxy: false,
    id: m.id,
  }));
  const settings = {
    tokensPerDot: 3,
    dotSize: 8,
    globalSystemPrompt: "",
    temperature: 0.7,
    maxTokens: 2048,
  };
  return {
    "velmora-sessions": JSON.stringify({
      state: { sessions: list, currentSessionId: list[0].id },
      version: 0,
    }),
    "velmora-config": JSON.stringify({ state: { configs, settings }, version: 0 }),
  };
}
