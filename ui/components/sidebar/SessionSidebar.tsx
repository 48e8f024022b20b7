import { ChevronLeft, ChevronRight, Download, Plus, Settings, Trophy } from "lucide-react";
import { memo, useEffect, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import type { SearchHit } from "../../stores/history/historyCommands";
import { isHistoryWindow, useSessionStore } from "../../stores/useSessionStore";
import { conversationFiles } from "../export/conversationFiles";
import { ExportMenu } from "../export/ExportMenu";
import { SessionSearch } from "../search/SessionSearch";
import { SessionRow } from "./SessionRow";

interface SessionSidebarProps {
  onOpenConfig(): void;
  onOpenLeaderboard?(): void;
  /** Opens a search hit's session at its round; without it the sidebar has no search box. */
  onOpenHit?(hit: SearchHit): void;
}

const ICON_BUTTON = "rounded-lg p-2 text-muted transition-colors hover:bg-hover hover:text-primary";

// Icons of the sidebar's buttons rest muted and light up with their button.
const BUTTON_ICON = "text-muted transition-colors group-hover:text-primary";

/** Left column: product name, new session, the session list and the model dialog entry. */
export const SessionSidebar = memo(function SessionSidebar({
  onOpenConfig,
  onOpenLeaderboard,
  onOpenHit,
}: SessionSidebarProps) {
  const [isCollapsed, setCollapsed] = useState(false);
  const createSession = useSessionStore((state) => state.createSession);
  const currentSessionId = useSessionStore((state) => state.currentSessionId);

  if (isCollapsed) {
    return (
      <aside className="flex w-12 shrink-0 flex-col items-center gap-2 border-r border-subtle bg-surface py-3">
        <button
          type="button"
          aria-label="展开"
          onClick={() => setCollapsed(false)}
          className={ICON_BUTTON}
        >
          <ChevronRight size={16} />
        </button>
        <button type="button" title="新对话" onClick={createSession} className={ICON_BUTTON}>
          <Plus size={16} />
        </button>
        <div className="flex-1" />
        {onOpenLeaderboard && (
          <button type="button" title="排行榜" onClick={onOpenLeaderboard} className={ICON_BUTTON}>
            <Trophy size={16} />
          </button>
        )}
        <button type="button" title="模型配置" onClick={onOpenConfig} className={ICON_BUTTON}>
          <Settings size={16} />
        </button>
      </aside>
    );
  }

  const newSession = (
    <div className="p-2">
      <button
        type="button"
        onClick={createSession}
        className="group flex w-full items-center gap-2 rounded-lg border border-subtle px-3 py-2 text-sm text-secondary transition-all hover:border-dim hover:bg-hover hover:text-primary"
      >
        <Plus size={15} className={BUTTON_ICON} />
        新对话
      </button>
    </div>
  );

  return (
    <aside className="flex w-56 shrink-0 flex-col border-r border-subtle bg-surface">
      <div className="flex items-center justify-between border-b border-subtle p-3">
        <span className="text-sm font-semibold text-primary">Velmora</span>
        <button
          type="button"
          aria-label="收起"
          onClick={() => setCollapsed(true)}
          className="rounded p-1 text-muted transition-colors hover:bg-hover hover:text-primary"
        >
          <ChevronLeft size={15} />
        </button>
      </div>
      {onOpenHit && isHistoryWindow() ? (
        <>
          <div className="pt-2" />
          <SessionSearch onOpenHit={onOpenHit}>
            {newSession}
            <SessionList />
          </SessionSearch>
        </>
      ) : (
        <>
          {newSession}
          <SessionList />
        </>
      )}
      <div className="border-t border-subtle p-2">
        {currentSessionId !== null && (
          <ExportMenu
            label="导出对话"
            placement="above"
            files={() => conversationFiles(currentSessionId)}
            buttonClassName="group flex w-full items-center gap-2 rounded-lg px-3 py-2 text-sm text-secondary transition-colors hover:bg-hover hover:text-primary"
          >
            <Download size={15} className={BUTTON_ICON} />
            导出对话
          </ExportMenu>
        )}
        {onOpenLeaderboard && (
          <button
            type="button"
            onClick={onOpenLeaderboard}
            className="group flex w-full items-center gap-2 rounded-lg px-3 py-2 text-sm text-secondary transition-colors hover:bg-hover hover:text-primary"
          >
            <Trophy size={15} className={BUTTON_ICON} />
            排行榜
          </button>
        )}
        <button
          type="button"
          onClick={onOpenConfig}
          className="group flex w-full items-center gap-2 rounded-lg px-3 py-2 text-sm text-secondary transition-colors hover:bg-hover hover:text-primary"
        >
          <Settings size={15} className={BUTTON_ICON} />
          模型配置
        </button>
      </div>
    </aside>
  );
});

/**
 * Rows drawn for the first frame: as many as the window's height could show (rows are at least
 * this tall), the rest right after it. A long list (hundreds of sessions, ten elements a row)
 * would otherwise hold back the first paint for rows below the fold.
 */
const MIN_ROW_PX = 32;

/** How many rows the first frame draws. */
export function firstFrameRows(windowHeight: number): number {
  return Math.max(1, Math.ceil(windowHeight / MIN_ROW_PX));
}

function SessionList() {
  const [isWhole, setWhole] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => (timer = setTimeout(() => setWhole(true), 0)));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  // Ids and titles only, flattened, so streaming text does not redraw the list.
  const idsAndTitles = useSessionStore(
    useShallow((state) => state.sessions.flatMap((session) => [session.id, session.title])),
  );
  const currentSessionId = useSessionStore((state) => state.currentSessionId);
  const setCurrentSession = useSessionStore((state) => state.setCurrentSession);
  const deleteSession = useSessionStore((state) => state.deleteSession);

  if (idsAndTitles.length === 0) {
    return (
      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-2">
        <p className="py-6 text-center text-xs text-muted">暂无对话历史</p>
      </div>
    );
  }
  const rows = [];
  const end = isWhole
    ? idsAndTitles.length
    : Math.min(idsAndTitles.length, firstFrameRows(window.innerHeight) * 2);
  for (let i = 0; i < end; i += 2) {
    const id = idsAndTitles[i];
    rows.push(
      <SessionRow
        key={id}
        id={id}
        title={idsAndTitles[i + 1]}
        isCurrent={id === currentSessionId}
        onSelect={setCurrentSession}
        onDelete={deleteSession}
      />,
    );
  }
  return <ul className="flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto px-2 pb-2">{rows}</ul>;
}
