import { RANK_KEYS, type RankKey } from "./rankResponses";

interface RankKeySwitchProps {
  value: RankKey;
  onChange: (key: RankKey) => void;
}

/** Which figure orders the cards of a round. */
export function RankKeySwitch({ value, onChange }: RankKeySwitchProps) {
  return (
    <div role="radiogroup" aria-label="排序依据" className="flex items-center gap-1 text-[11px]">
      <span className="mr-1 text-muted">排序</span>
      {RANK_KEYS.map(({ key, label }) => (
        <button
          key={key}
          type="button"
          role="radio"
          aria-checked={value === key}
          onClick={() => onChange(key)}
          className={`rounded-md px-2 py-0.5 transition-colors ${
            value === key
              ? "bg-active text-primary"
              : "text-muted hover:bg-hover hover:text-secondary"
          }`}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
