import type { BenchRun, RunModel } from "../../stores/types";
import {
  isMeasured,
  type ModelRunStats,
  RUN_FIGURES,
  runStatistics,
} from "../../streaming/runStatistics";
import { formatCost, sampleCost } from "../../streaming/answerCost";
import { type ModelRunCost, runCosts } from "../../streaming/runCosts";
import { FIGURE_LABELS, FIGURE_UNITS, formatFigure, MODE_LABELS, statsDetail } from "./runFormat";

// A run's exports. They carry what the run recorded (figures, model names and ids, the base URL's
// host, times) and nothing of a model's key, headers or extra body: the run never holds them.

function csvField(value: string | number | boolean | undefined): string {
  if (value === undefined) return "";
  const text = String(value);
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

const CSV_COLUMNS = [
  "repetition",
  "warmup",
  "model_name",
  "model_id",
  "base_url_host",
  "started_at",
  "status",
  "ttft_ms",
  "answer_ttft_ms",
  "decode_tps",
  "avg_tps",
  "total_time_ms",
  "output_tokens",
  "output_tokens_estimated",
  "input_tokens",
  "input_tokens_estimated",
  "cost",
  "currency",
  "cost_estimated",
  "error",
] as const;

function modelOf(run: BenchRun, llmId: string): RunModel {
  return run.models.find((m) => m.llmId === llmId) ?? { llmId, name: "", model: "", host: "" };
}

/** One row per repetition per model, every figure; UTF-8 with a byte-order mark for spreadsheets. */
export function runCsv(run: BenchRun): string {
  const rows = run.samples.map((sample) => {
    const model = modelOf(run, sample.llmId);
    const cost = sampleCost(sample, model.price);
    return [
      sample.repetition,
      !isMeasured(run, sample),
      model.name,
      model.model,
      model.host,
      new Date(sample.startedAt).toISOString(),
      sample.status,
      sample.status === "done" ? sample.ttft : undefined,
      sample.status === "done" ? sample.answerTtft : undefined,
      sample.status === "done" ? sample.decodeTps : undefined,
      sample.status === "done" ? sample.avgTps : undefined,
      sample.status === "done" ? sample.totalTime : undefined,
      sample.outputTokens,
      sample.isEstimated,
      sample.inputTokens,
      sample.isInputEstimated,
      cost?.amount,
      cost?.currency,
      cost?.isEstimate,
      sample.error,
    ]
      .map(csvField)
      .join(",");
  });
  return "\uFEFF" + [CSV_COLUMNS.join(","), ...rows].join("\r\n") + "\r\n";
}

function markdownCell(text: string): string {
  return text.replaceAll("|", "\\|").replaceAll(/\r?\n/g, " ");
}

function costCells(cost: ModelRunCost | null): string[] {
  if (cost === null) return ["—", "—"];
  const perAnswer =
    cost.medianPerAnswer === null ? "—" : formatCost({ ...cost, amount: cost.medianPerAnswer });
  return [markdownCell(perAnswer), markdownCell(formatCost({ ...cost, amount: cost.total }))];
}

/** The statistics table alone, one row per model; cost columns when some model had a price. */
export function runMarkdownTable(run: BenchRun, stats: readonly ModelRunStats[]): string {
  const costs = runCosts(run);
  const hasCosts = costs.some((c) => c !== null);
  const header = [
    "模型",
    "Model ID",
    "N",
    "错误",
    ...RUN_FIGURES.map((f) => `${FIGURE_LABELS[f]} (${FIGURE_UNITS[f]})`),
    ...(hasCosts ? ["费用/次 (中位数)", "总费用"] : []),
  ];
  const lines = [
    `| ${header.join(" | ")} |`,
    `| ${header.map((_, i) => (i < 2 ? "---" : "---:")).join(" | ")} |`,
  ];
  for (const row of stats) {
    const model = modelOf(run, row.llmId);
    const cost = costs[run.models.findIndex((m) => m.llmId === row.llmId)] ?? null;
    const cells = [
      markdownCell(model.name),
      markdownCell(model.model),
      String(row.repetitions),
      String(row.errors),
      ...RUN_FIGURES.map((figure) => {
        const s = row.figures[figure];
        if (s === null) return "—";
        const estimate = figure === "outputTokens" && row.hasEstimatedTokens ? "≈" : "";
        return `${estimate}${formatFigure(s.median)} (${statsDetail(s)})`;
      }),
      ...(hasCosts ? costCells(cost) : []),
    ];
    lines.push(`| ${cells.join(" | ")} |`);
  }
  return lines.join("\n") + "\n";
}

/** A document for a Markdown viewer: what was run, how, and the table. */
export function runMarkdown(run: BenchRun): string {
  const { options } = run;
  const hosts = run.models.map((m) => `${m.name} (${m.model}, ${m.host})`).join("、");
  return [
    `# 基准测试 ×${options.repetitions}`,
    "",
    `> ${markdownCell(run.message)}`,
    "",
    `- 开始时间: ${new Date(run.startedAt).toISOString()}`,
    `- 方式: ${MODE_LABELS[options.mode]}；间隔 ${options.pauseMs} ms；预热: ${options.warmup ? "是（不计入统计）" : "否"}`,
    `- 模型: ${hosts}`,
    "",
    "每格：中位数（p90 仅在 N ≥ 10 时给出 · 最小–最大）。",
    "",
    runMarkdownTable(run, runStatistics(run)),
  ].join("\n");
}

/** The whole record, its statistics and its costs. */
export function runJson(run: BenchRun): string {
  return (
    JSON.stringify({ run, statistics: runStatistics(run), costs: runCosts(run) }, null, 2) + "\n"
  );
}

/** A file name from the run's start time, safe on every system. */
export function runFileName(run: BenchRun, extension: string): string {
  const stamp = new Date(run.startedAt)
    .toISOString()
    .replaceAll(":", "-")
    .replace(/\.\d+Z$/, "Z");
  return `velmora-run-${stamp}.${extension}`;
}
