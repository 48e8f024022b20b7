import { useMemo, useState } from "react";
import {
  buildLeaderboard,
  leaderboardOfRounds,
  type LeaderboardFilter,
} from "../../stores/leaderboard";
import { isHistoryWindow } from "../../stores/useSessionStore";
import { useVotedRounds } from "./useVotedRounds";
import { useConfigStore } from "../../stores/useConfigStore";
import { useSessionStore } from "../../stores/useSessionStore";
import { DialogFrame } from "../config/DialogFrame";
import { LeaderboardTable } from "./LeaderboardTable";

const DAY = 24 * 60 * 60 * 1000;

type Scope = "all" | "current";
type Period = "all" | "7d" | "30d";
const SINCE: Record<Period, number | undefined> = {
  all: undefined,
  "7d": 7 * DAY,
  "30d": 30 * DAY,
};

const SELECT =
  "rounded-lg border border-subtle bg-hover px-2 py-1 text-xs text-secondary outline-none";

/** Which model wins for this user: every model of the rounds voted while names were hidden. */
export function LeaderboardDialog({ onClose }: { onClose(): void }) {
  const sessions = useSessionStore((state) => state.sessions);
  const currentSessionId = useSessionStore((state) => state.currentSessionId);
  const configs = useConfigStore((state) => state.configs);
  const [scope, setScope] = useState<Scope>("all");
  const [period, setPeriod] = useState<Period>("all");

  // The time a period starts from is taken once per choice, so the history is asked once.
  const filter = useMemo(() => {
    const chosen: LeaderboardFilter = {};
    if (scope === "current" && currentSessionId !== null) chosen.sessionId = currentSessionId;
    const span = SINCE[period];
    if (span !== undefined) chosen.since = Date.now() - span;
    return chosen;
  }, [scope, period, currentSessionId]);
  // With the host's history, every voted round counts, not only the rounds the page holds.
  const isHistory = isHistoryWindow();
  const votedRounds = useVotedRounds(filter, isHistory);
  const rows = useMemo(
    () =>
      isHistory
        ? leaderboardOfRounds(votedRounds ?? [], configs)
        : buildLeaderboard(sessions, configs, filter),
    [isHistory, votedRounds, sessions, configs, filter],
  );

  return (
    <DialogFrame
      title="排行榜"
      onClose={onClose}
      width="max-w-4xl"
      tools={
        <>
          <select
            aria-label="范围"
            value={scope}
            onChange={(e) => setScope(e.target.value as Scope)}
            className={SELECT}
          >
            <option value="all">全部对话</option>
            <option value="current">当前对话</option>
          </select>
          <select
            aria-label="时间"
            value={period}
            onChange={(e) => setPeriod(e.target.value as Period)}
            className={SELECT}
          >
            <option value="all">全部时间</option>
            <option value="7d">近 7 天</option>
            <option value="30d">近 30 天</option>
          </select>
        </>
      }
    >
      <div className="min-h-0 flex-1 overflow-y-auto p-5">
        {rows.length === 0 ? (
          <p className="py-8 text-center text-sm text-muted">
            还没有盲测投票。打开「盲测」发送消息，在回答下方选出更好的一个。
          </p>
        ) : (
          <LeaderboardTable rows={rows} />
        )}
        <p className="mt-4 text-[11px] leading-relaxed text-muted">
          只计入揭晓前投出的票。投给一个回答，记为它胜过同一轮的其他回答；「都不错」「都不行」记为平局。评分用
          Bradley–Terry 模型拟合（每对模型另加一局虚拟平局），均值 1000，相差 400 分约为 10 比 1
          的胜算；区间为按轮次重抽样 200 次的 95% 区间。同 Model ID、同主机的配置合并计算（改名不影响）。
        </p>
      </div>
    </DialogFrame>
  );
}
