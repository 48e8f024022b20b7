import { ICON_CHOICES } from "../../stores/presets";
import { emojiIcon } from "../emojiIcon";

interface IconPickerProps {
  icon: string;
  color: string;
  isOpen: boolean;
  onToggle(): void;
  onPick(icon: string): void;
}

const GRID_SHADOW = "0 20px 25px -5px rgb(0 0 0 / 0.1), 0 8px 10px -6px rgb(0 0 0 / 0.1)";

/** The model's avatar button and, while open, the grid of icon choices under it. */
export function IconPicker({ icon, color, isOpen, onToggle, onPick }: IconPickerProps) {
  return (
    <div className="relative shrink-0">
      <button
        type="button"
        aria-label="选择图标"
        aria-expanded={isOpen}
        onClick={onToggle}
        className="flex size-12 items-center justify-center rounded-xl border border-dim text-2xl transition-colors hover:bg-hover"
        style={{ backgroundColor: `${color}22` }}
      >
        {emojiIcon(icon)}
      </button>
      {isOpen && (
        <div
          data-testid="icon-grid"
          className="absolute top-14 left-0 z-10 grid grid-cols-[repeat(5,2rem)] gap-1 rounded-xl border border-dim bg-card p-2"
          style={{ boxShadow: GRID_SHADOW }}
        >
          {ICON_CHOICES.map((choice) => (
            <button
              key={choice}
              type="button"
              onClick={() => onPick(choice)}
              className="flex size-8 items-center justify-center rounded-lg text-lg transition-colors hover:bg-hover"
            >
              {emojiIcon(choice)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
