import { useId, useState } from "react";
import { describeError } from "./errorText";

/** A change of the model's settings that would make the failed request succeed. */
export interface ErrorFix {
  /** What the failure means, in the user's terms. */
  reason: string;
  /** The button's text: the change and what follows it. */
  action: string;
  onFix(): void;
}

/**
 * A failed answer's error: the provider's message with the status; the raw text on request; and,
 * when the cause is a setting of ours, the one-click fix.
 */
export function ErrorBox({ error, fix }: { error: string; fix?: ErrorFix }) {
  const [isOpen, setOpen] = useState(false);
  const detailsId = useId();
  const { status, message, raw, hasDetails } = describeError(error);
  return (
    <div
      role="alert"
      className="mx-4 my-3 rounded-lg border border-danger/20 bg-danger/10 px-3 py-2 text-xs text-danger-text"
    >
      <div className="flex items-start gap-2">
        {status !== null && (
          <span className="shrink-0 rounded bg-danger/20 px-1.5 py-px font-mono font-medium">
            HTTP {status}
          </span>
        )}
        <span className="min-w-0 flex-1 break-words whitespace-pre-wrap">
          {message || "（无错误信息）"}
        </span>
        {hasDetails && (
          <button
            type="button"
            aria-expanded={isOpen}
            aria-controls={detailsId}
            onClick={() => setOpen((open) => !open)}
            className="shrink-0 rounded px-1 text-[11px] text-danger-text/80 underline-offset-2 hover:underline"
          >
            {isOpen ? "隐藏详情" : "详情"}
          </button>
        )}
      </div>
      {fix !== undefined && (
        <div className="mt-2 flex flex-wrap items-center gap-2 border-t border-danger/20 pt-2">
          <span className="min-w-0 flex-1">{fix.reason}</span>
          <button
            type="button"
            onClick={fix.onFix}
            className="shrink-0 rounded-md border border-danger/30 px-2 py-0.5 font-medium text-danger-text hover:bg-danger/15"
          >
            {fix.action}
          </button>
        </div>
      )}
      {hasDetails && isOpen && (
        <pre
          id={detailsId}
          className="mt-2 max-h-48 overflow-y-auto border-t border-danger/20 pt-2 font-mono text-[11px] break-words whitespace-pre-wrap text-danger-text/90"
        >
          {raw}
        </pre>
      )}
    </div>
  );
}
