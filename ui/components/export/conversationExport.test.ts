import { describe, expect, it } from "vitest";
import { DEFAULT_MODEL_CONFIG, DEFAULT_SETTINGS } from "../../stores/presets";
import { newResponse } from "../../stores/sessionRecords";
import type { AppSettings, ModelConfig, ModelResponse, Round } from "../../stores/types";
import { answerCost } from "../../streaming/answerCost";
import { HIDDEN_ERROR_TEXT } from "../round/cardIdentity";
import type { BenchRun } from "../../stores/types";
import { exportedRound, type ExportContext } from "./answerEntries";
import {
  type ConversationExport,
  conversationCsv,
  conversationJson,
  conversationMarkdown,
} from "./conversationExport";
import { parseCsvRecords as parseCsv } from "../testing/parseCsv";

const config = (id: string, patch: Partial<ModelConfig>): ModelConfig => ({
  ...DEFAULT_MODEL_CONFIG,
  id,
  apiKey: "sk-export-secret",
  extraBody: '{"api_token": "tok-extra-secret"}',
  ...patch,
});

const ALPHA = config("cfg-alpha-7f3a", {
  name: "Alpha Sonnet",
  model: "alpha-large-2",
  baseUrl: "https://alpha.example.net:8443/v1",
  price: { inputPerMillion: 3, outputPerMillion: 15, currency: "USD" },
});
const BETA = config("cfg-beta-91c2", {
  name: "Beta Flash",
  model: "beta-mini",
  baseUrl: "http://127.0.0.1:8787/v1",
});

const answer = (llmId: string, patch: Partial<ModelResponse>): ModelResponse => ({
  ...newResponse(llmId),
  status: "done",
  ...patch,
});

const NAMED: Round = {
  id: "round-1",
  userMessage: "比较 | 一下\n第二行",
  timestamp: Date.UTC(2027, 0, 3, 10, 0, 0),
  responses: [
    answer(ALPHA.id, {
      content: "第一段回答，带 | 竖线",
      reasoning: "先想一想",
      ttft: 210,
      answerTtft: 480,
      thinkingTime: 270,
      headTime: 180,
      decodeTps: 62,
      avgTps: 48,
      totalTime: 2100,
      totalTokens: 95,
      outputTokens: 101,
      promptTokens: 1200,
      reasoningTokens: 12,
      gapP50: 30,
      gapP90: 55,
      longestGap: 400,
      longestGapAt: 900,
    }),
    answer(BETA.id, {
      content: "另一个回答",
      ttft: 905,
      avgTps: 11,
      totalTime: 4000,
      totalTokens: 40,
    }),
  ],
  chosenLlmId: BETA.id,
};

const BLIND: Round = {
  id: "round-2",
  userMessage: "谁更好？",
  timestamp: Date.UTC(2027, 0, 3, 10, 5, 0),
  responses: [
    answer(ALPHA.id, {
      status: "error",
      content: "",
      error: "HTTP 401: invalid key for alpha.example.net",
    }),
    answer(BETA.id, {
      content: "盲测回答",
      ttft: 300,
      avgTps: 20,
      totalTime: 900,
      totalTokens: 30,
    }),
  ],
  blindOrder: [BETA.id, ALPHA.id],
  vote: { kind: "win", llmId: BETA.id, at: Date.UTC(2027, 0, 3, 10, 6, 0), isBlind: true },
};

const settings = (patch: Partial<AppSettings> = {}): AppSettings => ({
  ...DEFAULT_SETTINGS,
  globalSystemPrompt: "",
  ...patch,
});

function exportOf(rounds: Round[], indexes: number[], s = settings()): ConversationExport {
  const context: ExportContext = {
    configs: new Map([ALPHA, BETA].map((c) => [c.id, c])),
    settings: s,
  };
  return {
    title: "比较会话",
    exportedAt: Date.UTC(2027, 0, 3, 11, 0, 0),
    rounds: indexes.map((i) => exportedRound(rounds, i, context)),
    runs: [],
  };
}

const ROUNDS = [NAMED, BLIND];
const SECRETS = ["sk-export-secret", "tok-extra-secret", "Authorization"];

describe("round and session exports", () => {
  const data = exportOf(ROUNDS, [0, 1]);

  it("CSV: one row per answer, every figure read back as stored", () => {
    const text = conversationCsv(data);
    expect(text.startsWith("\uFEFF")).toBe(true);
    const rows = parseCsv(text.slice(1));
    expect(rows).toHaveLength(4);
    const alpha = NAMED.responses[0];
    expect(rows[0]).toMatchObject({
      session: "比较会话",
      round: "1",
      time: "2027-01-03T10:00:00.000Z",
      question: NAMED.userMessage,
      model_name: "Alpha Sonnet",
      model_id: "alpha-large-2",
      base_url_host: "alpha.example.net:8443",
      blind_letter: "",
      status: "done",
      stopped: "false",
      ttft_ms: String(alpha.ttft),
      answer_ttft_ms: String(alpha.answerTtft),
      thinking_ms: String(alpha.thinkingTime),
      head_ms: String(alpha.headTime),
      decode_tps: String(alpha.decodeTps),
      avg_tps: String(alpha.avgTps),
      total_time_ms: String(alpha.totalTime),
      output_tokens: String(alpha.outputTokens),
      output_tokens_estimated: "false",
      input_tokens: String(alpha.promptTokens),
      reasoning_tokens: String(alpha.reasoningTokens),
      longest_gap_ms: "400",
      longest_gap_at_ms: "900",
      gap_p50_ms: "30",
      gap_p90_ms: "55",
      currency: "USD",
      cost_estimated: "false",
      error: "",
    });
    expect(Number(rows[0].cost)).toBeCloseTo((1200 * 3 + 101 * 15) / 1e6, 12);
    // No provider count: the estimate, marked; no price: no cost.
    expect(rows[1]).toMatchObject({
      output_tokens: "40",
      output_tokens_estimated: "true",
      cost: "",
    });
    expect(rows[1].decode_tps).toBe("");
  });

  it("JSON: the complete answers with their figures and cost", () => {
    const parsed = JSON.parse(conversationJson(data)) as {
      rounds: Array<{
        question: string;
        chosen?: string;
        answers: Array<{
          model: Record<string, string>;
          content: string;
          reasoning?: string;
          figures: Record<string, number>;
          cost?: unknown;
        }>;
      }>;
    };
    const [first] = parsed.rounds;
    expect(first.question).toBe(NAMED.userMessage);
    expect(first.chosen).toBe("Beta Flash");
    expect(first.answers[0].model).toEqual({
      name: "Alpha Sonnet",
      modelId: "alpha-large-2",
      baseUrlHost: "alpha.example.net:8443",
      configId: ALPHA.id,
    });
    expect(first.answers[0].content).toBe(NAMED.responses[0].content);
    expect(first.answers[0].reasoning).toBe("先想一想");
    expect(first.answers[0].figures).toMatchObject({
      ttftMs: 210,
      decodeTps: 62,
      totalTimeMs: 2100,
      outputTokens: 101,
      inputTokens: 1200,
    });
    expect(first.answers[0].cost).toEqual(answerCost(NAMED.responses[0], ALPHA.price, 0));
  });

  it("Markdown: answers under their models' names and a figures table per round", () => {
    const text = conversationMarkdown(exportOf(ROUNDS, [0]));
    expect(text).toContain("### Alpha Sonnet (alpha-large-2 · alpha.example.net:8443)");
    expect(text).toContain("> 比较 | 一下\n> 第二行");
    expect(text).toContain("第一段回答，带 | 竖线");
    expect(text).toContain(
      "| Alpha Sonnet | 完成 | 210 ms | 480 ms | 62 t/s | 48 t/s | 2100 ms | 101 | 0.00511 USD |",
    );
    expect(text).toContain("| Beta Flash | 完成 | 905 ms | — | — | 11 t/s | 4000 ms | ≈40 | — |");
  });

  it.each([
    ["Markdown", conversationMarkdown],
    ["CSV", conversationCsv],
    ["JSON", conversationJson],
  ])("%s never carries a key, a header or the extra body", (_format, format) => {
    const text = format(data);
    for (const secret of SECRETS) expect(text).not.toContain(secret);
  });

  describe("a blind round before the reveal", () => {
    const hidden = exportOf(ROUNDS, [1]);
    const leaks = [
      "Alpha Sonnet",
      "Beta Flash",
      "alpha-large-2",
      "beta-mini",
      "alpha.example.net",
      "127.0.0.1:8787",
      ALPHA.id,
      BETA.id,
      "HTTP 401",
    ];

    it.each([
      ["Markdown", conversationMarkdown],
      ["CSV", conversationCsv],
      ["JSON", conversationJson],
    ])("%s gives letters and nothing of the models", (_format, format) => {
      const text = format(hidden);
      for (const leak of leaks) expect(text).not.toContain(leak);
      expect(text).toContain("模型 A");
      expect(text).toContain("模型 B");
    });

    it("keeps the letter order, the vote by letter and a generic error text", () => {
      const rows = parseCsv(conversationCsv(hidden).slice(1));
      expect(rows.map((r) => [r.model_name, r.blind_letter, r.model_id, r.base_url_host])).toEqual([
        ["模型 A", "A", "", ""],
        ["模型 B", "B", "", ""],
      ]);
      expect(rows[1].error).toBe(HIDDEN_ERROR_TEXT);
      expect(rows[0].ttft_ms).toBe("300"); // figures stay unless speeds are hidden too
      const json = JSON.parse(conversationJson(hidden)) as {
        rounds: Array<{ vote: { winner: string }; blind: { isRevealed: boolean } }>;
      };
      expect(json.rounds[0].vote.winner).toBe("模型 A");
      expect(json.rounds[0].blind.isRevealed).toBe(false);
    });

    it("hides the figures too while 隐藏速度 is on", () => {
      const rows = parseCsv(
        conversationCsv(exportOf(ROUNDS, [1], settings({ blindHidesSpeed: true }))).slice(1),
      );
      expect(rows[0]).toMatchObject({ ttft_ms: "", avg_tps: "", output_tokens: "" });
    });

    it("names the models once revealed (the positive control)", () => {
      const revealed = exportOf([NAMED, { ...BLIND, isRevealed: true }], [1]);
      const text = conversationCsv(revealed);
      for (const name of [
        "Beta Flash",
        "beta-mini",
        "127.0.0.1:8787",
        "Alpha Sonnet",
        "HTTP 401",
      ]) {
        expect(text).toContain(name);
      }
      const rows = parseCsv(text.slice(1));
      expect(rows.map((r) => [r.model_name, r.blind_letter])).toEqual([
        ["Beta Flash", "A"],
        ["Alpha Sonnet", "B"],
      ]);
    });
  });

  it("a whole session carries its runs in Markdown and JSON, leaving CSV to the answers", () => {
    const run: BenchRun = {
      id: "run-1",
      message: "测一下",
      startedAt: Date.UTC(2027, 0, 3, 10, 30, 0),
      options: { repetitions: 2, mode: "together", pauseMs: 0, warmup: false },
      models: [{ llmId: BETA.id, name: "Beta Flash", model: "beta-mini", host: "127.0.0.1:8787" }],
      status: "done",
      samples: [1, 2].map((repetition) => ({
        repetition,
        llmId: BETA.id,
        startedAt: 0,
        status: "done" as const,
        ttft: 300 + repetition,
        avgTps: 10,
        totalTime: 1000,
        outputTokens: 20,
        isEstimated: false,
      })),
      texts: [],
    };
    const session = { ...exportOf(ROUNDS, [0]), runs: [run] };
    const json = JSON.parse(conversationJson(session)) as { runs: Array<{ run: BenchRun }> };
    expect(json.runs[0].run).toEqual(run);
    const markdown = conversationMarkdown(session);
    expect(markdown).toContain("## 基准测试 ×2");
    expect(markdown).toContain("| Beta Flash | beta-mini | 2 | 0 | 302 (301–302)");
    expect(parseCsv(conversationCsv(session).slice(1))).toHaveLength(NAMED.responses.length);
  });
});
