import { ArrowDown, ArrowUp } from "lucide-react";
import { useMemo, useState } from "react";
import type { ModelConfig, RunModel } from "../../stores/types";
import {
  bestOf,
  fewestErrors,
  type ModelRunStats,
  RUN_FIGURES,
  type RunFigure,
} from "../../streaming/runStatistics";
import { formatAmount, formatCost } from "../../streaming/answerCost";
import type { ModelRunCost } from "../../streaming/runCosts";
import { FIGURE_LABELS, FIGURE_UNITS, formatFigure, statsDetail } from "./runFormat";

type SortKey = "model" | "errors" | RunFigure;

interface RunTableProps {
  models: readonly RunModel[];
  stats: readonly ModelRunStats[];
  /** Per model in the models' order; the column shows only when some model had a price. */
  costs: ReadonlyArray<ModelRunCost | null>;
  configMap: ReadonlyMap<string, ModelConfig>;
}

function sortValue(row: ModelRunStats, key: SortKey, names: Map<string, string>): string | number {
  if (key === "model") return names.get(row.llmId) ?? "";
  if (key === "errors") return row.errors;
  // Models without a value sort after every model with one, either way round.
  return row.figures[key]?.median ?? Number.NaN;
}

function compare(a: string | number, b: string | number): number {
  if (typeof a === "string" || typeof b === "string") return String(a).localeCompare(String(b));
  if (Number.isNaN(a)) return Number.isNaN(b) ? 0 : 1;
  if (Number.isNaN(b)) return -1;
  return a - b;
}

const BEST = "font-semibold text-speed-fast";

/** Per model: median, p90, min–max and N of each figure; sortable, the best median marked. */
export function RunTable({ models, stats, costs, configMap }: RunTableProps) {
  const [sort, setSort] = useState<{ key: SortKey; descending: boolean }>({
    key: "model",
    descending: false,
  });
  const names = useMemo(() => new Map(models.map((m) => [m.llmId, m.name])), [models]);
  const best = useMemo(
    () => new Map(RUN_FIGURES.map((figure) => [figure, bestOf(stats, figure)])),
    [stats],
  );
  const leastErrors = useMemo(() => fewestErrors(stats), [stats]);
  const costOf = useMemo(
    () => new Map(costs.flatMap((c) => (c === null ? [] : [[c.llmId, c] as const]))),
    [costs],
  );
  const rows = useMemo(() => {
    const sorted = stats.slice().sort((a, b) => {
      const va = sortValue(a, sort.key, names);
      const vb = sortValue(b, sort.key, names);
      const missing = typeof va === "number" && Number.isNaN(va);
      const otherMissing = typeof vb === "number" && Number.isNaN(vb);
      if (missing || otherMissing) return compare(va, vb);
      return sort.descending ? compare(vb, va) : compare(va, vb);
    });
    return sorted;
  }, [stats, sort, names]);

  function header(key: SortKey, label: string, unit?: string) {
    const isSorted = sort.key === key;
    return (
      <th
        key={key}
        scope="col"
        aria-sort={isSorted ? (sort.descending ? "descending" : "ascending") : "none"}
        className="px-2 py-1.5 text-right font-normal first:text-left"
      >
        <button
          type="button"
          data-sort-key={key}
          onClick={() =>
            setSort((s) => ({ key, descending: s.key === key ? !s.descending : false }))
          }
          className={`inline-flex items-center gap-1 hover:text-primary ${isSorted ? "text-primary" : ""}`}
        >
          {label}
          {unit !== undefined && <span className="text-muted">{unit}</span>}
          {isSorted && (sort.descending ? <ArrowDown size={11} /> : <ArrowUp size={11} />)}
        </button>
      </th>
    );
  }

  return (
    <div className="overflow-x-auto rounded-lg border border-subtle">
      <table data-testid="run-table" className="w-full text-xs">
        <thead className="bg-hover text-secondary">
          <tr>
            {header("model", "模型")}
            {RUN_FIGURES.map((figure) =>
              header(figure, FIGURE_LABELS[figure], FIGURE_UNITS[figure]),
            )}
            {header("errors", "错误")}
            {costOf.size > 0 && (
              <th scope="col" className="px-2 py-1.5 text-right font-normal">
                费用 <span className="text-muted">每次中位数 · 合计</span>
              </th>
            )}
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => {
            const config = configMap.get(row.llmId);
            return (
              <tr key={row.llmId} data-llm-id={row.llmId} className="border-t border-subtle">
                <th scope="row" className="px-2 py-1.5 text-left font-normal text-primary">
                  <span className="mr-1">{config?.icon}</span>
                  {names.get(row.llmId)}
                  <span className="ml-1 text-muted">N={row.repetitions}</span>
                </th>
                {RUN_FIGURES.map((figure) => {
                  const s = row.figures[figure];
                  const isBest = best.get(figure)?.has(row.llmId) ?? false;
                  const estimate = figure === "outputTokens" && row.hasEstimatedTokens ? "≈" : "";
                  return (
                    <td
                      key={figure}
                      data-figure={figure}
                      data-median={s === null ? "" : String(s.median)}
                      data-best={isBest ? "true" : undefined}
                      className="px-2 py-1.5 text-right font-mono"
                    >
                      {s === null ? (
                        <span className="text-muted">—</span>
                      ) : (
                        <>
                          <div className={isBest ? BEST : "text-primary"}>
                            {isBest && <span title="最佳">★ </span>}
                            {estimate}
                            {formatFigure(s.median)}
                          </div>
                          <div className="text-[10px] text-muted">
                            {statsDetail(s)}
                            {s.n !== row.repetitions && ` · N=${s.n}`}
                          </div>
                        </>
                      )}
                    </td>
                  );
                })}
                <td
                  data-figure="errors"
                  data-best={leastErrors.has(row.llmId) ? "true" : undefined}
                  className={`px-2 py-1.5 text-right font-mono ${
                    row.errors > 0
                      ? "text-danger-text"
                      : leastErrors.has(row.llmId)
                        ? BEST
                        : "text-primary"
                  }`}
                >
                  {row.errors}
                </td>
                {costOf.size > 0 && <CostCell cost={costOf.get(row.llmId)} />}
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

/** A model's cost in the run: the median per answer over the total. */
function CostCell({ cost }: { cost: ModelRunCost | undefined }) {
  if (cost === undefined) {
    return (
      <td data-figure="cost" className="px-2 py-1.5 text-right font-mono text-muted">
        —
      </td>
    );
  }
  const mark = cost.isEstimate ? "≈" : "";
  return (
    <td
      data-figure="cost"
      data-median={cost.medianPerAnswer === null ? "" : String(cost.medianPerAnswer)}
      data-total={String(cost.total)}
      className="px-2 py-1.5 text-right font-mono"
    >
      <div className="text-primary">
        {cost.medianPerAnswer === null
          ? "—"
          : formatCost({ ...cost, amount: cost.medianPerAnswer })}
      </div>
      <div className="text-[10px] text-muted">
        合计 {mark}
        {formatAmount(cost.total)} {cost.currency}
      </div>
    </td>
  );
}
