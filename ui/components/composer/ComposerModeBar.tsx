import { EyeOff, Layers } from "lucide-react";
import { existingCount, isSetActive } from "../../stores/modelSets";
import { useConfigStore } from "../../stores/useConfigStore";
import { ToggleSwitch } from "../config/ToggleSwitch";

const SET_CHIP = "rounded-lg border px-2.5 py-1 text-xs transition-colors";

/** Above the message box: the saved model sets, one click each, and the blind-mode switches. */
export function ComposerModeBar() {
  const configs = useConfigStore((state) => state.configs);
  const modelSets = useConfigStore((state) => state.modelSets);
  const isBlind = useConfigStore((state) => state.settings.isBlindMode === true);
  const hidesSpeed = useConfigStore((state) => state.settings.blindHidesSpeed === true);
  const { applyModelSet, updateSettings } = useConfigStore.getState();
  const sets = modelSets ?? [];

  return (
    <div className="flex flex-wrap items-center gap-2 text-xs">
      {sets.length > 0 && (
        <div role="group" aria-label="模型组" className="flex flex-wrap items-center gap-1.5">
          <Layers size={13} className="text-muted" aria-hidden />
          {sets.map((set) => {
            const isActive = isSetActive(configs, set);
            return (
              <button
                key={set.id}
                type="button"
                aria-pressed={isActive}
                title={`启用模型组「${set.name}」`}
                onClick={() => applyModelSet(set.id)}
                className={`${SET_CHIP} ${
                  isActive
                    ? "border-accent/40 bg-accent/15 text-accent"
                    : "border-subtle text-secondary hover:border-dim hover:text-primary"
                }`}
              >
                {set.name.trim() === "" ? "未命名" : set.name}
                <span className="ml-1 text-muted">{existingCount(configs, set)}</span>
              </button>
            );
          })}
        </div>
      )}
      <span className="flex-1" />
      <label className="flex items-center gap-1.5 text-secondary">
        <EyeOff size={13} className="text-muted" aria-hidden />
        盲测
        <ToggleSwitch
          size="small"
          label="盲测模式"
          isOn={isBlind}
          onToggle={() => updateSettings({ isBlindMode: !isBlind })}
        />
      </label>
      {isBlind && (
        <label className="flex items-center gap-1.5 text-secondary">
          隐藏速度
          <ToggleSwitch
            size="small"
            label="盲测时隐藏速度"
            isOn={hidesSpeed}
            onToggle={() => updateSettings({ blindHidesSpeed: !hidesSpeed })}
          />
        </label>
      )}
    </div>
  );
}
