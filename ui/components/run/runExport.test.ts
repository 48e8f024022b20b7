import { describe, expect, it } from "vitest";
import type { BenchRun } from "../../stores/types";
import { runCsv, runJson, runMarkdown, runMarkdownTable } from "./runExport";
import { runStatistics } from "../../streaming/runStatistics";
import { parseCsvRows as parseCsv } from "../testing/parseCsv";

const RUN: BenchRun = {
  id: "r1",
  message: "比较一下 | 管道",
  startedAt: Date.UTC(2026, 0, 2, 3, 4, 5),
  options: { repetitions: 2, mode: "oneByOne", pauseMs: 0, warmup: true },
  models: [
    { llmId: "a", name: 'Fast, "quoted"', model: "sim-fast", host: "127.0.0.1:8787" },
    { llmId: "b", name: "Slow", model: "sim-slow", host: "api.example.com" },
  ],
  status: "done",
  samples: [
    {
      repetition: 0,
      llmId: "a",
      startedAt: Date.UTC(2026, 0, 2, 3, 4, 5),
      status: "done",
      ttft: 999,
      answerTtft: 999,
      decodeTps: 10,
      avgTps: 9,
      totalTime: 5000,
      outputTokens: 40,
      isEstimated: false,
    },
    {
      repetition: 1,
      llmId: "a",
      startedAt: Date.UTC(2026, 0, 2, 3, 4, 10),
      status: "done",
      ttft: 200,
      answerTtft: 200,
      decodeTps: 65,
      avgTps: 50,
      totalTime: 1000,
      outputTokens: 50,
      isEstimated: false,
    },
    {
      repetition: 1,
      llmId: "b",
      startedAt: Date.UTC(2026, 0, 2, 3, 4, 11),
      status: "error",
      ttft: 0,
      avgTps: 0,
      totalTime: 0,
      outputTokens: 0,
      isEstimated: true,
      error: "HTTP 500: a,b",
    },
    {
      repetition: 2,
      llmId: "a",
      startedAt: Date.UTC(2026, 0, 2, 3, 4, 12),
      status: "done",
      ttft: 300,
      answerTtft: 300,
      decodeTps: 61,
      avgTps: 48,
      totalTime: 1100,
      outputTokens: 52,
      isEstimated: true,
    },
  ],
  texts: [{ llmId: "a", content: "回答" }],
};

describe("run exports", () => {
  it("CSV: one row per repetition per model with every figure, read back as recorded", () => {
    const text = runCsv(RUN);
    expect(text.startsWith("\uFEFF")).toBe(true);
    const [header, ...rows] = parseCsv(text.slice(1));
    expect(rows).toHaveLength(RUN.samples.length);
    const records = rows.map((r) => Object.fromEntries(header.map((h, i) => [h, r[i]])));
    RUN.samples.forEach((sample, i) => {
      const model = RUN.models.find((m) => m.llmId === sample.llmId)!;
      expect(records[i]).toMatchObject({
        repetition: String(sample.repetition),
        warmup: String(sample.repetition === 0),
        model_name: model.name,
        model_id: model.model,
        base_url_host: model.host,
        started_at: new Date(sample.startedAt).toISOString(),
        status: sample.status,
        output_tokens: String(sample.outputTokens),
        output_tokens_estimated: String(sample.isEstimated),
      });
    });
    expect(records[1]).toMatchObject({ ttft_ms: "200", decode_tps: "65", total_time_ms: "1000" });
    // A failed repetition measured no time: its figure cells stay empty.
    expect(records[2]).toMatchObject({ ttft_ms: "", avg_tps: "", error: "HTTP 500: a,b" });
  });

  it("Markdown: a table row per model, pipes escaped, the warm-up left out", () => {
    const table = runMarkdownTable(RUN, runStatistics(RUN));
    const lines = table.trim().split("\n");
    expect(lines).toHaveLength(4);
    expect(lines[2]).toContain("| 2 | 0 |"); // N and errors of A
    expect(lines[2]).toContain("250 (200–300)"); // median of 200 and 300; 999 was the warm-up
    expect(lines[2]).toContain("≈51"); // some counts were estimates
    expect(lines[3]).toContain("| 1 | 1 |");
    expect(runMarkdown(RUN)).toContain("比较一下 \\| 管道");
  });

  it("JSON: the complete record and its statistics", () => {
    const parsed = JSON.parse(runJson(RUN)) as { run: BenchRun; statistics: unknown };
    expect(parsed.run).toEqual(RUN);
    expect(parsed.statistics).toEqual(JSON.parse(JSON.stringify(runStatistics(RUN))));
  });

  it("carries each repetition's cost and the run's per model when a model had a price", () => {
    const price = { inputPerMillion: 1, outputPerMillion: 4, currency: "USD" };
    const priced: BenchRun = {
      ...RUN,
      models: [{ ...RUN.models[0], price }, RUN.models[1]],
      samples: RUN.samples.map((s) => ({ ...s, inputTokens: 1000, isInputEstimated: false })),
    };
    const [header, ...rows] = parseCsv(runCsv(priced).slice(1));
    const records = rows.map((r) => Object.fromEntries(header.map((h, i) => [h, r[i]])));
    priced.samples.forEach((sample, i) => {
      const expected = sample.llmId === "a" ? (1000 * 1 + sample.outputTokens * 4) / 1e6 : null;
      expect(records[i].input_tokens).toBe("1000");
      if (expected === null) expect(records[i].cost).toBe("");
      else {
        expect(Number(records[i].cost)).toBeCloseTo(expected, 12);
        expect(records[i].currency).toBe("USD");
        expect(records[i].cost_estimated).toBe(String(sample.isEstimated));
      }
    });
    const table = runMarkdownTable(priced, runStatistics(priced)).trim().split("\n");
    expect(table[0]).toContain("| 费用/次 (中位数) | 总费用 |");
    // A: measured 0.0012 and 0.001208 → median 0.001204; total adds the warm-up's 0.00116.
    expect(table[2]).toContain("| ≈0.0012 USD | ≈0.00357 USD |");
    expect(table[3]).toMatch(/\| — \| — \|$/);
    const parsed = JSON.parse(runJson(priced)) as { costs: Array<{ total: number } | null> };
    expect(parsed.costs[0]?.total).toBeCloseTo(0.00116 + 0.0012 + 0.001208, 12);
    expect(parsed.costs[1]).toBeNull();
  });
});
