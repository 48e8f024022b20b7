import { CircleAlert } from "lucide-react";
import type { ResponseStatus } from "../../stores/types";

/** "已停止": an answer the user stopped, or one cut off by a closed window. */
function StoppedTag() {
  return (
    <span className="rounded border border-[#f59e0b]/30 bg-[#f59e0b]/10 px-1 text-[11px] leading-4 text-[#fbbf24]">
      已停止
    </span>
  );
}

/**
 * The status of one answer as a small coloured mark and word; a stopped answer says so beside
 * it (one stopped before any text has only the tag: it did not fail).
 */
export function StatusBadge({ status, stopped }: { status: ResponseStatus; stopped?: boolean }) {
  if (stopped !== true) return <StatusWord status={status} />;
  if (status === "error") return <StoppedTag />;
  return (
    <span className="flex items-center gap-1.5">
      <StatusWord status={status} />
      <StoppedTag />
    </span>
  );
}

function StatusWord({ status }: { status: ResponseStatus }) {
  switch (status) {
    case "streaming":
      return (
        <span className="flex items-center gap-1 text-[11px] text-speed-fast">
          <span className="size-1.5 animate-pulse rounded-full bg-speed-fast" />
          流式输出
        </span>
      );
    case "pending":
      return (
        <span className="flex items-center gap-1 text-[11px] text-muted">
          <span className="size-1.5 animate-pulse rounded-full bg-[var(--text-muted)]" />
          等待中
        </span>
      );
    case "done":
      return (
        <span className="flex items-center gap-1 text-[11px] text-secondary">
          <span className="size-1.5 rounded-full bg-[var(--text-secondary)]" />
          完成
        </span>
      );
    case "error":
      return (
        <span className="flex items-center gap-1 text-[11px] text-danger-text">
          <CircleAlert size={11} />
          错误
        </span>
      );
    default:
      return null;
  }
}
