import { COLOR_CHOICES } from "../../stores/presets";

/** The eight colour swatches; the chosen one has a white ring and is drawn larger. */
export function ColorChoices({ color, onPick }: { color: string; onPick(color: string): void }) {
  return (
    <div className="flex gap-2">
      {COLOR_CHOICES.map((choice) => (
        <button
          key={choice}
          type="button"
          aria-label={choice}
          aria-pressed={choice === color}
          onClick={() => onPick(choice)}
          className={`size-5 rounded-full border-2 transition-transform ${
            choice === color ? "scale-120 border-white" : "border-transparent"
          }`}
          style={{ backgroundColor: choice }}
        />
      ))}
    </div>
  );
}
