import { X } from "lucide-react";
import { useSessionStore } from "../stores/useSessionStore";

/** A small notice, out of the way, when the last store write failed; work goes on in memory. */
export function StorageWarning() {
  const warning = useSessionStore((state) => state.storageWarning);
  const dismiss = useSessionStore((state) => state.dismissStorageWarning);
  if (!warning) return null;
  return (
    <div
      role="status"
      className="fixed top-3 right-3 z-40 flex max-w-sm animate-slide-in items-start gap-2 rounded-lg border border-danger/30 bg-card px-3 py-2 text-xs text-danger-text shadow-lg"
    >
      <span className="flex-1 leading-relaxed">{warning}</span>
      <button
        type="button"
        aria-label="关闭"
        onClick={dismiss}
        className="shrink-0 rounded p-0.5 text-muted transition-colors hover:text-primary"
      >
        <X size={12} />
      </button>
    </div>
  );
}
