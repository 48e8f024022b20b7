import { MessageSquare, Trash2 } from "lucide-react";
import { memo } from "react";

interface SessionRowProps {
  id: string;
  title: string;
  isCurrent: boolean;
  onSelect(id: string): void;
  onDelete(id: string): void;
}

/** One session in the list: click selects it, the bin (shown on hover) deletes it at once. */
export const SessionRow = memo(function SessionRow({
  id,
  title,
  isCurrent,
  onSelect,
  onDelete,
}: SessionRowProps) {
  return (
    <li
      data-session-id={id}
      aria-current={isCurrent ? "true" : undefined}
      onClick={() => onSelect(id)}
      className={`group flex cursor-pointer items-center gap-2 rounded-lg border px-3 py-2 transition-colors ${
        isCurrent
          ? "border-accent/20 bg-accent/15 text-primary"
          : "border-transparent text-secondary hover:bg-hover hover:text-primary"
      }`}
    >
      <MessageSquare size={13} className="shrink-0 opacity-60" />
      <span className="min-w-0 flex-1 truncate text-xs">{title}</span>
      <button
        type="button"
        title="删除对话"
        aria-label="删除对话"
        onClick={(event) => {
          event.stopPropagation();
          onDelete(id);
        }}
        className="rounded p-0.5 opacity-0 transition-all group-hover:opacity-100 hover:text-danger-text focus-visible:opacity-100"
      >
        <Trash2 size={12} />
      </button>
    </li>
  );
});
