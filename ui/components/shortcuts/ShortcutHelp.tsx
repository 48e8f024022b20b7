import { useEffect, useId, useRef } from "react";
import { SHORTCUTS } from "./shortcutList";

interface ShortcutHelpProps {
  isOpen: boolean;
  onToggle(): void;
  onClose(): void;
}

/** The "?" button and the small popover above it that lists the keyboard shortcuts. */
export function ShortcutHelp({ isOpen, onToggle, onClose }: ShortcutHelpProps) {
  const panelId = useId();
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!isOpen) return;
    function onKeyDown(event: KeyboardEvent) {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      onClose();
    }
    function onPointerDown(event: PointerEvent) {
      if (!root.current?.contains(event.target as Node)) onClose();
    }
    // Capture: Escape closes the popover before anything else hears it.
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("pointerdown", onPointerDown);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("pointerdown", onPointerDown);
    };
  }, [isOpen, onClose]);

  return (
    <div ref={root} className="relative">
      <button
        type="button"
        title="快捷键 (Ctrl+/)"
        aria-label="快捷键"
        aria-expanded={isOpen}
        aria-controls={panelId}
        onClick={onToggle}
        className={`flex size-[34px] items-center justify-center rounded-lg border text-sm transition-colors ${
          isOpen
            ? "border-accent/40 bg-accent/10 text-accent"
            : "border-subtle text-secondary hover:border-dim hover:text-primary"
        }`}
      >
        ?
      </button>
      {isOpen && (
        <section
          id={panelId}
          aria-label="快捷键列表"
          data-shortcut-help
          className="absolute bottom-full left-0 z-20 mb-2 w-80 animate-slide-in rounded-lg border border-dim bg-card p-3 shadow-xl"
        >
          <h2 className="mb-2 text-xs font-medium text-primary">快捷键</h2>
          <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1.5 text-xs">
            {SHORTCUTS.map(({ keys, action }) => (
              <div key={keys} className="contents">
                <dt>
                  <kbd className="rounded border border-dim bg-hover px-1.5 py-px font-mono text-[11px] text-primary">
                    {keys}
                  </kbd>
                </dt>
                <dd className="text-secondary">{action}</dd>
              </div>
            ))}
          </dl>
        </section>
      )}
    </div>
  );
}
