import type { ReactNode } from "react";
import { useConfigStore } from "../../stores/useConfigStore";

function Control({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex items-center gap-2 text-xs text-secondary">
      {label}
      {children}
    </label>
  );
}

const SLIDER = "w-20 accent-accent";

/** Four global settings, written to the store on every change. */
export function QuickSettingsPanel() {
  const settings = useConfigStore((state) => state.settings);
  const updateSettings = useConfigStore((state) => state.updateSettings);

  return (
    <div className="flex animate-slide-in flex-wrap gap-4 px-1 pb-2">
      <Control label="每格 token 数">
        <input
          type="range"
          min={1}
          max={10}
          step={1}
          value={settings.tokensPerDot}
          onChange={(e) => updateSettings({ tokensPerDot: Number(e.target.value) })}
          className={SLIDER}
        />
        <span className="w-4 font-mono text-primary">{settings.tokensPerDot}</span>
      </Control>
      <Control label="网格尺寸">
        <input
          type="range"
          min={6}
          max={14}
          step={1}
          value={settings.dotSize}
          onChange={(e) => updateSettings({ dotSize: Number(e.target.value) })}
          className={SLIDER}
        />
        <span className="w-10 shrink-0 font-mono text-primary tabular-nums">
          {settings.dotSize}px
        </span>
      </Control>
      <Control label="Temperature">
        <input
          type="range"
          min={0}
          max={2}
          step={0.1}
          value={settings.temperature}
          onChange={(e) => updateSettings({ temperature: Number(e.target.value) })}
          className={SLIDER}
        />
        <span className="w-6 font-mono text-primary">
          {Number(settings.temperature).toFixed(1)}
        </span>
      </Control>
      <Control label="Max tokens">
        <input
          type="number"
          min={256}
          max={32768}
          step={256}
          value={settings.maxTokens}
          onChange={(e) => updateSettings({ maxTokens: Number(e.target.value) })}
          className="w-20 rounded border border-subtle bg-hover px-2 py-0.5 font-mono text-xs text-primary outline-none"
        />
      </Control>
    </div>
  );
}
