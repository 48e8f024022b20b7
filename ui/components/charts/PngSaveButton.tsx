import { Check, ImageDown } from "lucide-react";
import { EXPORT_BUTTON, SaveError } from "../files/ExportButtons";
import type { FileSaveState } from "../files/useFileSave";

/** A chart's "PNG" button with its save outcome: a check for 2 s, or why the save failed. */
export function PngSaveButton({
  save,
  onSave,
  title,
}: {
  save: FileSaveState;
  onSave(): void;
  title: string;
}) {
  return (
    <>
      <SaveError state={save} />
      <button
        type="button"
        title={
          save.saved === "PNG" && save.savedPath !== null ? `已保存到 ${save.savedPath}` : title
        }
        onClick={onSave}
        className={EXPORT_BUTTON}
      >
        {save.saved === "PNG" ? <Check size={11} /> : <ImageDown size={11} />}
        PNG
      </button>
    </>
  );
}
