import { Check, Download } from "lucide-react";
import type { ReactNode } from "react";
import { type FileKind, saveTextFile } from "./saveTextFile";
import { type FileSaveState, useFileSave } from "./useFileSave";

export const EXPORT_BUTTON =
  "flex items-center gap-1 rounded border border-subtle px-2 py-0.5 text-[11px] text-secondary transition-colors hover:border-dim hover:text-primary";

/** One file a view offers to save. The text is made only when the user asks for it. */
export interface FileExport {
  label: string;
  fileName: string;
  kind: FileKind;
  /** The file's text, made when it is saved (it may have to read stored rounds first). */
  text(): string | Promise<string>;
}

/** The save's outcome beside the buttons: the reason a save failed. */
export function SaveError({ state }: { state: FileSaveState }) {
  if (state.error === null) return null;
  return (
    <span role="alert" className="text-[11px] text-danger-text">
      {state.error}
    </span>
  );
}

/** A row of save buttons, one per file; each says "已保存" for a moment once its file is saved. */
export function ExportButtons({
  exports,
  label,
  children,
}: {
  exports: readonly FileExport[];
  /** Names the group for assistive technology ("导出本轮"). */
  label: string;
  /** More controls after the buttons. */
  children?: ReactNode;
}) {
  const state = useFileSave();
  return (
    <div role="group" aria-label={label} className="flex flex-wrap items-center gap-1.5">
      {exports.map((file) => (
        <button
          key={file.label}
          type="button"
          title={
            state.saved === file.label && state.savedPath !== null
              ? `已保存到 ${state.savedPath}`
              : `保存为 ${file.label} 文件`
          }
          className={EXPORT_BUTTON}
          onClick={() =>
            void state.run(file.label, async () =>
              saveTextFile(file.fileName, await file.text(), file.kind),
            )
          }
        >
          {state.saved === file.label ? (
            <Check size={11} className="text-speed-fast" />
          ) : (
            <Download size={11} />
          )}
          {file.label}
        </button>
      ))}
      {children}
      <SaveError state={state} />
    </div>
  );
}
