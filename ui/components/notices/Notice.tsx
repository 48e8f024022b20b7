import { X } from "lucide-react";

interface NoticeProps {
  title?: string;
  text: string;
  onDismiss(): void;
}

/** One small notice, out of the way of the work; it stays until the user closes it. */
export function Notice({ title, text, onDismiss }: NoticeProps) {
  return (
    <div
      role="status"
      className="flex w-full animate-slide-in items-start gap-2 rounded-lg border border-danger/30 bg-card px-3 py-2 text-xs text-danger-text shadow-lg"
    >
      <span className="flex-1 leading-relaxed break-words">
        {title && <span className="block font-medium">{title}</span>}
        {text}
      </span>
      <button
        type="button"
        aria-label="关闭"
        onClick={onDismiss}
        className="shrink-0 rounded p-0.5 text-muted transition-colors hover:text-primary"
      >
        <X size={12} />
      </button>
    </div>
  );
}
