import { Download } from "lucide-react";
import { type ReactNode, useEffect, useId, useRef, useState } from "react";
import { ExportButtons, type FileExport } from "../files/ExportButtons";

interface ExportMenuProps {
  /** The button's name and the menu's ("导出本轮", "导出对话"). */
  label: string;
  /** The files, made when the menu opens. */
  files(): FileExport[];
  /** Where the menu opens: under the button, at its right edge; or above it, at its left. */
  placement?: "below" | "above";
  /** The button's look and content; by default a small bordered "导出". */
  buttonClassName?: string;
  children?: ReactNode;
}

const BUTTON =
  "flex items-center gap-1 rounded-md border border-subtle px-2 py-1 text-[11px] text-secondary transition-colors hover:border-dim hover:text-primary";

/** A button that opens the save buttons of a round's or a session's files. */
export function ExportMenu({
  label,
  files,
  placement = "below",
  buttonClassName = BUTTON,
  children,
}: ExportMenuProps) {
  const [isOpen, setOpen] = useState(false);
  const menuId = useId();
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!isOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    const onPointer = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onPointer);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onPointer);
    };
  }, [isOpen]);
  return (
    <div ref={box} className="relative" onClick={(event) => event.stopPropagation()}>
      <button
        type="button"
        title={label}
        aria-label={label}
        aria-expanded={isOpen}
        aria-controls={isOpen ? menuId : undefined}
        onClick={() => setOpen((open) => !open)}
        className={buttonClassName}
      >
        {children ?? (
          <>
            <Download size={12} />
            导出
          </>
        )}
      </button>
      {isOpen && (
        <div
          id={menuId}
          role="dialog"
          aria-label={label}
          className={`absolute z-30 w-max max-w-80 rounded-lg border border-dim bg-surface p-2 shadow-lg ${
            placement === "below" ? "top-full right-0 mt-1" : "bottom-full left-0 mb-1"
          }`}
        >
          <ExportButtons exports={files()} label={label} />
        </div>
      )}
    </div>
  );
}
