import { LayoutGrid, Rows3 } from "lucide-react";
import type { CardLayout } from "../../stores/types";
import { useConfigStore } from "../../stores/useConfigStore";

const CHOICES: ReadonlyArray<{ layout: CardLayout; label: string; Icon: typeof LayoutGrid }> = [
  { layout: "grid", label: "网格排列", Icon: LayoutGrid },
  { layout: "column", label: "单列排列", Icon: Rows3 },
];

/** Grid or one column for the cards of every round; a setting, so it stays as chosen. */
export function LayoutSwitch() {
  const layout = useConfigStore((state) => state.settings.cardLayout ?? "grid");
  const updateSettings = useConfigStore((state) => state.updateSettings);
  return (
    <div role="group" aria-label="卡片布局" className="flex rounded-md border border-subtle p-0.5">
      {CHOICES.map(({ layout: choice, label, Icon }) => (
        <button
          key={choice}
          type="button"
          title={label}
          aria-label={label}
          aria-pressed={layout === choice}
          onClick={() => updateSettings({ cardLayout: choice })}
          className={`flex size-6 items-center justify-center rounded transition-colors ${
            layout === choice ? "bg-accent/20 text-accent" : "text-secondary hover:text-primary"
          }`}
        >
          <Icon size={13} />
        </button>
      ))}
    </div>
  );
}
