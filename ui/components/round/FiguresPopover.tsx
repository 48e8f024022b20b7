import type { ModelResponse } from "../../stores/types";
import { type Cost, formatCost } from "../../streaming/answerCost";
import { formatDuration, formatSpeed } from "./formatMetrics";
import { hasExactCount, tokenCountText } from "./tokenFigures";

interface FiguresPopoverProps {
  response: ModelResponse;
  id: string;
  /** The answer's cost; null when the model has no price (or its name is hidden). */
  cost?: Cost | null;
}

/** "—" for a figure that is missing in this record (older records, unfinished streams). */
function durationOf(ms: number | undefined): string {
  return typeof ms === "number" && ms > 0 ? formatDuration(ms) : "—";
}

function speedOf(tps: number | undefined): string {
  return typeof tps === "number" && tps > 0 ? formatSpeed(tps) : "—";
}

function countOf(count: number | undefined): string {
  return typeof count === "number" ? String(count) : "—";
}

/** Every figure of one answer, with what each is measured from. */
export function FiguresPopover({ response, id, cost = null }: FiguresPopoverProps) {
  const exact = hasExactCount(response);
  const rows: Array<[string, string]> = [
    ["请求至响应头", durationOf(response.headTime)],
    ["首token", durationOf(response.ttft)],
    ["首字 (首个回答文字)", durationOf(response.answerTtft)],
    ["思考时间", durationOf(response.thinkingTime)],
    ["解码速度", speedOf(response.decodeTps)],
    ["平均速度", speedOf(response.status === "done" ? response.avgTps : undefined)],
    ["总耗时", durationOf(response.status === "done" ? response.totalTime : undefined)],
    ["输出 tokens", tokenCountText(response)],
    ["输入 tokens", countOf(response.promptTokens)],
    ["推理 tokens", countOf(response.reasoningTokens)],
    ["最长停顿", durationOf(response.longestGap)],
    ["最长停顿开始于", durationOf(response.longestGapAt)],
    ["停顿 p50 / p90", `${durationOf(response.gapP50)} / ${durationOf(response.gapP90)}`],
    ...(cost !== null ? [["费用", formatCost(cost)] as [string, string]] : []),
  ];
  return (
    <div
      id={id}
      role="dialog"
      aria-label="指标详情"
      className="absolute top-full right-0 z-20 mt-1 w-64 rounded-lg border border-dim bg-surface p-3 text-[11px] shadow-lg"
    >
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1">
        {rows.map(([label, value]) => (
          <div key={label} className="contents" data-figure={label}>
            <dt className="text-muted">{label}</dt>
            <dd className="text-right font-mono text-primary">{value}</dd>
          </div>
        ))}
      </dl>
      <p className="mt-2 border-t border-subtle pt-2 text-muted">
        {exact
          ? "速度按服务商给出的 token 数计算。"
          : "未收到服务商的 token 数：速度按估算计算 (4 个字符约 1 token)。"}
        时间由宿主在数据到达时测得。
      </p>
    </div>
  );
}
