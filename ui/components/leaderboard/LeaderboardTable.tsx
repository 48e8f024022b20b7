import type { LeaderboardRow } from "../../stores/leaderboard";
import { formatDuration } from "../round/formatMetrics";

const CELL = "px-2 py-2 text-right tabular-nums";

function percent(value: number | null): string {
  return value === null ? "—" : `${Math.round(value * 100)}%`;
}

/** One line per model, best rating first. */
export function LeaderboardTable({ rows }: { rows: readonly LeaderboardRow[] }) {
  return (
    <table className="w-full text-xs text-secondary">
      <thead className="text-muted">
        <tr className="border-b border-subtle">
          <th className="px-2 py-2 text-left font-normal">#</th>
          <th className="px-2 py-2 text-left font-normal">模型</th>
          <th className={`${CELL} font-normal`}>评分</th>
          <th className={`${CELL} font-normal`}>95% 区间</th>
          <th className={`${CELL} font-normal`}>胜</th>
          <th className={`${CELL} font-normal`}>负</th>
          <th className={`${CELL} font-normal`}>平</th>
          <th className={`${CELL} font-normal`}>胜率</th>
          <th className={`${CELL} font-normal`}>轮次</th>
          <th className={`${CELL} font-normal`}>首字中位</th>
          <th className={`${CELL} font-normal`}>解码中位</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((row, index) => (
          <tr key={row.key} data-model-key={row.key} className="border-b border-subtle">
            <td className="px-2 py-2 text-muted">{index + 1}</td>
            <td className="px-2 py-2">
              <div className="text-sm text-primary">{row.name}</div>
              <div className="font-mono text-[11px] text-muted">
                {row.model} · {row.host}
              </div>
            </td>
            <td className={`${CELL} text-sm font-medium text-primary`}>{Math.round(row.rating)}</td>
            <td className={CELL}>
              {Math.round(row.ratingLow)}–{Math.round(row.ratingHigh)}
            </td>
            <td className={CELL}>{row.wins}</td>
            <td className={CELL}>{row.losses}</td>
            <td className={CELL}>{row.ties}</td>
            <td className={CELL}>{percent(row.winRate)}</td>
            <td className={CELL}>{row.rounds}</td>
            <td className={CELL}>
              {row.medianTtft === null ? "—" : formatDuration(row.medianTtft)}
            </td>
            <td className={CELL}>
              {row.medianDecodeTps === null ? "—" : `${Math.round(row.medianDecodeTps)} t/s`}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
