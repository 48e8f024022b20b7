import { X } from "lucide-react";
import { type ReactNode, useId, useRef } from "react";
import { useDialogKeyboard } from "./useDialogKeyboard";

const PANEL_SHADOW = "0 25px 50px -12px rgb(0 0 0 / 0.25)";

interface DialogFrameProps {
  title: string;
  onClose(): void;
  /** Tailwind max-width class of the panel. */
  width: string;
  /** Controls in the title bar, before the close button. */
  tools?: ReactNode;
  children: ReactNode;
}

/** A modal panel over a dimmed backdrop: title bar, close button, scrolling body. */
export function DialogFrame({ title, onClose, width, tools, children }: DialogFrameProps) {
  const panel = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useDialogKeyboard(panel, onClose);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center p-4">
      <div
        data-testid="dialog-backdrop"
        className="absolute inset-0 bg-black/60 backdrop-blur-[4px]"
        onClick={onClose}
      />
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        className={`relative flex max-h-[90vh] w-full ${width} animate-slide-in flex-col overflow-hidden rounded-2xl border border-dim bg-card outline-none`}
        style={{ boxShadow: PANEL_SHADOW }}
      >
        <div className="flex items-center gap-3 border-b border-subtle px-5 py-4">
          <h2 id={titleId} className="text-base font-semibold text-primary">
            {title}
          </h2>
          <span className="flex-1" />
          {tools}
          <button
            type="button"
            aria-label="关闭"
            onClick={onClose}
            className="rounded-lg p-1.5 text-muted transition-colors hover:bg-hover hover:text-primary"
          >
            <X size={16} />
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}
