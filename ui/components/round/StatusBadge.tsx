import { CircleAlert } from "lucide-react";
import type { ResponseStatus } from "../../stores/types";

/** The status of one answer as a small coloured mark and word. */
export function StatusBadge({ status }: { status: ResponseStatus }) {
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
