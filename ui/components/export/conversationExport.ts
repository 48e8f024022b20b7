import type { BenchRun, ModelResponse } from "../../stores/types";
import { formatCost } from "../../streaming/answerCost";
import { runCosts } from "../../streaming/runCosts";
import { runStatistics } from "../../streaming/runStatistics";
import { runMarkdown } from "../run/runExport";
import { type AnswerEntry, type ExportedRound, voteText } from "./answerEntries";

// A round or a whole session as Markdown (answers under their models' names and a figures table
// per round), CSV (one row per answer, every figure) and JSON (everything). They carry model
// names, model ids and the base URL's host, never a key, a header or the extra body. Answers of
// blind rounds not revealed yet go under their letters (see answerEntries).

export interface ConversationExport {
  title: string;
  exportedAt: number;
  rounds: ExportedRound[];
  /** A whole session's runs (a round's export has none); CSV leaves them to their own export. */
  runs: BenchRun[];
}

function iso(ms: number): string {
  return new Date(ms).toISOString();
}

/** Output tokens as the card counts them: the provider's count, else the estimate. */
function outputCount(response: ModelResponse): { count: number; isEstimate: boolean } {
  return typeof response.outputTokens === "number"
    ? { count: response.outputTokens, isEstimate: false }
    : { count: response.totalTokens, isEstimate: true };
}

/** Figures only a finished answer has; a running or failed one has none of them. */
function isFinished(response: ModelResponse): boolean {
  return response.status === "done";
}

/** Every figure of an answer, by its export name; undefined where it was not measured. */
function figures(entry: AnswerEntry): Record<string, number | boolean | undefined> {
  const r = entry.response;
  if (entry.hidesFigures) return {};
  const positive = (v: number | undefined) => (typeof v === "number" && v > 0 ? v : undefined);
  const output = outputCount(r);
  return {
    ttftMs: positive(r.ttft),
    answerTtftMs: positive(r.answerTtft),
    thinkingMs: positive(r.thinkingTime),
    headMs: r.headTime,
    decodeTps: positive(r.decodeTps),
    avgTps: isFinished(r) ? r.avgTps : undefined,
    totalTimeMs: isFinished(r) ? r.totalTime : undefined,
    outputTokens: output.count,
    outputTokensEstimated: output.isEstimate,
    inputTokens: r.promptTokens,
    reasoningTokens: r.reasoningTokens,
    longestGapMs: r.longestGap,
    longestGapAtMs: r.longestGapAt,
    gapP50Ms: r.gapP50,
    gapP90Ms: r.gapP90,
  };
}

// --- CSV ------------------------------------------------------------------------------------

function csvField(value: string | number | boolean | undefined): string {
  if (value === undefined) return "";
  const text = String(value);
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

const FIGURE_COLUMNS: Array<[string, string]> = [
  ["ttft_ms", "ttftMs"],
  ["answer_ttft_ms", "answerTtftMs"],
  ["thinking_ms", "thinkingMs"],
  ["head_ms", "headMs"],
  ["decode_tps", "decodeTps"],
  ["avg_tps", "avgTps"],
  ["total_time_ms", "totalTimeMs"],
  ["output_tokens", "outputTokens"],
  ["output_tokens_estimated", "outputTokensEstimated"],
  ["input_tokens", "inputTokens"],
  ["reasoning_tokens", "reasoningTokens"],
  ["longest_gap_ms", "longestGapMs"],
  ["longest_gap_at_ms", "longestGapAtMs"],
  ["gap_p50_ms", "gapP50Ms"],
  ["gap_p90_ms", "gapP90Ms"],
];

export const CSV_COLUMNS = [
  "session",
  "round",
  "time",
  "question",
  "model_name",
  "model_id",
  "base_url_host",
  "blind_letter",
  "status",
  "stopped",
  ...FIGURE_COLUMNS.map(([column]) => column),
  "cost",
  "currency",
  "cost_estimated",
  "error",
];

/** One row per answer with every figure; UTF-8 with a byte-order mark for spreadsheets. */
export function conversationCsv(data: ConversationExport): string {
  const rows = data.rounds.flatMap((exported) =>
    exported.answers.map((entry) => {
      const values = figures(entry);
      return [
        data.title,
        exported.number,
        iso(exported.round.timestamp),
        exported.round.userMessage,
        entry.identity.name,
        entry.identity.modelId,
        entry.identity.host,
        entry.identity.letter,
        entry.response.status,
        entry.response.stopped === true,
        ...FIGURE_COLUMNS.map(([, key]) => values[key]),
        entry.cost?.amount,
        entry.cost?.currency,
        entry.cost?.isEstimate,
        entry.error,
      ]
        .map(csvField)
        .join(",");
    }),
  );
  return "\uFEFF" + [CSV_COLUMNS.join(","), ...rows].join("\r\n") + "\r\n";
}

// --- Markdown -------------------------------------------------------------------------------

function cell(text: string): string {
  return text.replaceAll("|", "\\|").replaceAll(/\r?\n/g, " ");
}

function quote(text: string): string {
  return text
    .split(/\r?\n/)
    .map((line) => `> ${line}`)
    .join("\n");
}

function shown(value: number | boolean | undefined, unit = ""): string {
  return value === undefined || value === false ? "—" : `${String(value)}${unit}`;
}

const STATUS_TEXT: Record<ModelResponse["status"], string> = {
  pending: "等待中",
  streaming: "输出中",
  done: "完成",
  error: "失败",
};

function modelHeading(entry: AnswerEntry): string {
  const { name, modelId, host } = entry.identity;
  const detail = [modelId, host].filter((part) => part !== "").join(" · ");
  return detail === "" ? name : `${name} (${detail})`;
}

function figuresTable(exported: ExportedRound): string {
  const lines = [
    "| 模型 | 状态 | 首token | 首字 | 解码速度 | 均速 | 耗时 | 输出 tokens | 费用 |",
    "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |",
  ];
  for (const entry of exported.answers) {
    const f = figures(entry);
    const status = entry.response.stopped === true ? "已停止" : STATUS_TEXT[entry.response.status];
    const tokens =
      f.outputTokens === undefined ? "—" : `${f.outputTokensEstimated ? "≈" : ""}${f.outputTokens}`;
    lines.push(
      `| ${[
        cell(entry.identity.name),
        status,
        shown(f.ttftMs as number | undefined, " ms"),
        shown(f.answerTtftMs as number | undefined, " ms"),
        shown(f.decodeTps as number | undefined, " t/s"),
        shown(f.avgTps as number | undefined, " t/s"),
        shown(f.totalTimeMs as number | undefined, " ms"),
        tokens,
        entry.cost === null ? "—" : cell(formatCost(entry.cost)),
      ].join(" | ")} |`,
    );
  }
  return lines.join("\n");
}

function roundMarkdown(exported: ExportedRound): string {
  const parts = [
    `## 第 ${exported.number} 轮 · ${iso(exported.round.timestamp)}${exported.isBlind ? (exported.isHidden ? " · 盲测（未揭晓）" : " · 盲测") : ""}`,
    "",
    quote(exported.round.userMessage),
    "",
  ];
  for (const entry of exported.answers) {
    parts.push(`### ${modelHeading(entry)}`, "");
    const reasoning = entry.response.reasoning ?? "";
    if (reasoning !== "") parts.push("**思考过程**", "", quote(reasoning), "");
    if (entry.response.content !== "") parts.push(entry.response.content.trimEnd(), "");
    if (entry.error !== undefined) parts.push(`**错误**: ${entry.error}`, "");
  }
  const vote = voteText(exported);
  if (vote !== "") parts.push(`**投票**: ${vote}`, "");
  parts.push("**指标**", "", figuresTable(exported), "");
  return parts.join("\n");
}

/** A run's own document, its headings one level down. */
function runSection(run: BenchRun): string {
  return runMarkdown(run).replace(/^# /, "## ");
}

/**
 * A document for a Markdown viewer: each round's question, answers and figures table, then the
 * session's runs with their tables.
 */
export function conversationMarkdown(data: ConversationExport): string {
  return [
    `# ${data.title}`,
    "",
    `导出时间: ${iso(data.exportedAt)}`,
    "",
    ...data.rounds.map(roundMarkdown),
    ...data.runs.map(runSection),
  ].join("\n");
}

// --- JSON -----------------------------------------------------------------------------------

function answerJson(entry: AnswerEntry) {
  const r = entry.response;
  const model: Record<string, string> = { name: entry.identity.name };
  if (entry.identity.modelId !== "") model.modelId = entry.identity.modelId;
  if (entry.identity.host !== "") model.baseUrlHost = entry.identity.host;
  if (entry.identity.letter !== "") model.blindLetter = entry.identity.letter;
  if (entry.identity.configId !== "") model.configId = entry.identity.configId;
  const values = Object.fromEntries(
    Object.entries(figures(entry)).filter(([, value]) => value !== undefined),
  );
  return {
    model,
    status: r.status,
    ...(r.stopped === true ? { stopped: true } : {}),
    content: r.content,
    ...(r.reasoning !== undefined ? { reasoning: r.reasoning } : {}),
    ...(entry.error !== undefined ? { error: entry.error } : {}),
    figures: values,
    ...(entry.cost !== null ? { cost: entry.cost } : {}),
  };
}

function roundJson(exported: ExportedRound) {
  const { round } = exported;
  const chosen = exported.answers.find((a) => a.response.llmId === round.chosenLlmId);
  return {
    number: exported.number,
    time: iso(round.timestamp),
    question: round.userMessage,
    ...(exported.isBlind ? { blind: { isRevealed: !exported.isHidden } } : {}),
    ...(chosen !== undefined ? { chosen: chosen.identity.name } : {}),
    ...(round.vote !== undefined
      ? {
          vote: {
            kind: round.vote.kind,
            ...(round.vote.kind === "win" ? { winner: voteText(exported) } : {}),
            isBlind: round.vote.isBlind,
            time: iso(round.vote.at),
          },
        }
      : {}),
    answers: exported.answers.map(answerJson),
  };
}

/**
 * Everything of the rounds (every answer's text, reasoning, figures, cost and error) and of the
 * runs (the record, its statistics and costs, as a run's own JSON export).
 */
export function conversationJson(data: ConversationExport): string {
  return (
    JSON.stringify(
      {
        title: data.title,
        exportedAt: iso(data.exportedAt),
        rounds: data.rounds.map(roundJson),
        ...(data.runs.length > 0
          ? {
              runs: data.runs.map((run) => ({
                run,
                statistics: runStatistics(run),
                costs: runCosts(run),
              })),
            }
          : {}),
      },
      null,
      2,
    ) + "\n"
  );
}

/** A file name from a time, safe on every system. */
export function exportFileName(kind: "round" | "session", at: number, extension: string): string {
  const stamp = iso(at)
    .replaceAll(":", "-")
    .replace(/\.\d+Z$/, "Z");
  return `velmora-${kind}-${stamp}.${extension}`;
}
