import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// Store envelopes written straight into the app's data folder before it starts, as an earlier
// run of the app would have left them: a long Chinese history and the models that answered it.

export const SESSIONS_FILE = "velmora-sessions.json";
export const CONFIG_FILE = "velmora-config.json";

const WORDS = ["模型", "速度", "回答", "对话", "测试", "文本", "数据", "流式", "输出", "比较"];
const WORDS_2 = ["延迟", "令牌", "质量", "结果", "历史", "会话", "窗口", "存储", "关闭", "重启"];

/** Deterministic Chinese prose of about `characters` characters, in short paragraphs. */
function prose(seed: number, characters: number): string {
  let state = seed * 2654435761;
  const next = () => {
    state = (state * 1103515245 + 12345) >>> 0;
    return state;
  };
  const parts: string[] = [];
  let length = 0;
  while (length < characters) {
    parts.push(WORDS[next() % WORDS.length], WORDS_2[next() % WORDS_2.length]);
    length += 4;
    if (next() % 12 === 0) {
      parts.push(next() % 3 === 0 ? "。\n\n" : "，");
      length += 1;
    }
  }
  return parts.join("") + "。";
}

export interface FixtureModel {
  id: string;
  name: string;
  color: string;
}

export const FIXTURE_MODELS: FixtureModel[] = [
  { id: "model-kept-a", name: "甲模型", color: "#3b82f6" },
  { id: "model-kept-b", name: "乙模型", color: "#22c55e" },
  { id: "model-kept-c", name: "丙模型", color: "#f97316" },
];

/** The question of round `index` (0-based) of the long history. */
export function historyQuestion(index: number): string {
  return `第 ${index + 1} 轮：请比较这些模型的速度`;
}

/** The answer model `model` gave in round `index`. */
export function historyAnswer(index: number, model: number, characters: number): string {
  return prose(index * 7 + model + 1, characters);
}

/** The id of session `index` of the long history. */
export function historySessionId(index: number): string {
  return `5d1c0e1a-0000-4000-8000-${String(index).padStart(12, "0")}`;
}

/**
 * The sessions envelope: `sessions` sessions of `roundsPerSession` rounds, three answers each;
 * the last session is the current one. Round `i` of the whole history (counted over all
 * sessions) asks historyQuestion(i).
 */
export function historyEnvelope(
  sessions: number,
  roundsPerSession: number,
  answerCharacters: number,
): string {
  const responses = (index: number) =>
    FIXTURE_MODELS.map((model, position) => {
      const content = historyAnswer(index, position, answerCharacters);
      return {
        llmId: model.id,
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
    });
  const start = Date.UTC(2026, 0, 1);
  const list = Array.from({ length: sessions }, (_, sessionIndex) => {
    const first = sessionIndex * roundsPerSession;
    return {
      id: historySessionId(sessionIndex),
      title: `历史对话 ${sessionIndex + 1}`,
      createdAt: start + first * 60_000,
      updatedAt: start + (first + roundsPerSession) * 60_000,
      rounds: Array.from({ length: roundsPerSession }, (_, offset) => {
        const index = first + offset;
        return {
          id: `5d1c0e1a-0001-4000-8000-${String(index).padStart(12, "0")}`,
          userMessage: historyQuestion(index),
          timestamp: start + index * 60_000,
          responses: responses(index),
        };
      }),
    };
  });
  // Newest first, as the app keeps them.
  list.reverse();
  return JSON.stringify({ state: { sessions: list, currentSessionId: list[0].id }, version: 0 });
}

/** The config envelope with the fixture models, answering from `baseUrl` with `model`. */
export function configEnvelope(baseUrl: string, model: string): string {
  const configs = FIXTURE_MODELS.map((fixture) => ({
    name: fixture.name,
    icon: "",
    provider: "openai",
    baseUrl,
    apiKey: "",
    model,
    color: fixture.color,
    enabled: true,
    temperature: 0.7,
    maxTokens: 2048,
    systemPrompt: "",
    extraBody: "",
    useProxy: false,
    id: fixture.id,
  }));
  return JSON.stringify({
    state: {
      configs,
      settings: {
        tokensPerDot: 3,
        dotSize: 8,
        globalSystemPrompt: "",
        temperature: 0.7,
        maxTokens: 2048,
      },
    },
    version: 0,
  });
}

/** Writes both store files into `dataFolder`/store, as the app keeps them. */
export function writeStores(dataFolder: string, sessions: string, config: string): void {
  const folder = join(dataFolder, "store");
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  writeFileSync(join(folder, SESSIONS_FILE), sessions, { mode: 0o600 });
  writeFileSync(join(folder, CONFIG_FILE), config, { mode: 0o600 });
}
