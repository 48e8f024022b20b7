import type { ModelConfig } from "../../stores/types";
import { emojiIcon } from "../emojiIcon";

/** An enabled model on the start screen, edged in its colour. */
export function ModelChip({ model }: { model: ModelConfig }) {
  return (
    <span
      className="flex items-center gap-1.5 rounded-lg border border-l-2 border-subtle bg-surface px-2.5 py-1 text-xs"
      style={{ borderLeftColor: model.color }}
    >
      <span>{emojiIcon(model.icon)}</span>
      <span className="text-secondary">{model.name}</span>
    </span>
  );
}
