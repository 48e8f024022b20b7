interface ToggleSwitchProps {
  isOn: boolean;
  onToggle(): void;
  title?: string;
  /** "small": 2rem by 1rem pill (list rows); "large": 2.25rem by 1.25rem (editor). */
  size: "small" | "large";
  label?: string;
}

/** A pill switch with a sliding white knob. */
export function ToggleSwitch({ isOn, onToggle, title, size, label }: ToggleSwitchProps) {
  // The knob sits 2 px from the track's inner edges on every side: the track's 1 px border is
  // outside the box the knob is placed in (inner 30×14 and 34×18).
  const track = size === "small" ? "h-4 w-8" : "h-5 w-9";
  const knob = size === "small" ? "size-2.5" : "size-3.5";
  const knobLeft = size === "small" ? (isOn ? 18 : 2) : isOn ? 18 : 2;
  return (
    <button
      type="button"
      role="switch"
      aria-checked={isOn}
      aria-label={label ?? title}
      title={title}
      onClick={onToggle}
      className={`relative shrink-0 rounded-full border transition-colors ${track} ${
        isOn ? "border-accent/50 bg-accent" : "border-dim bg-hover"
      }`}
    >
      <span
        className={`absolute top-[2px] rounded-full bg-white transition-all ${knob}`}
        style={{ left: knobLeft }}
      />
    </button>
  );
}
