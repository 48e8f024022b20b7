import { Play } from "lucide-react";
import { useState, type ReactNode } from "react";
import {
  clampRepetitions,
  MAX_REPETITIONS,
  MIN_REPETITIONS,
  WARMUP_FROM,
} from "../../streaming/runFlow";
import type { RunMode, RunOptions } from "../../stores/types";
import { ThemedSelect } from "../run/ThemedSelect";

interface RunOptionsPanelProps {
  /** Whether there is a message to run. */
  canStart: boolean;
  onStart(options: RunOptions): void;
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex items-center gap-2 text-xs text-secondary">
      {label}
      {children}
    </label>
  );
}

const NUMBER_INPUT =
  "w-16 rounded border border-subtle bg-hover px-2 py-0.5 font-mono text-xs text-primary outline-none";

/** How often and how a message is to be repeated per model; the run starts from here. */
export function RunOptionsPanel({ canStart, onStart }: RunOptionsPanelProps) {
  const [repetitions, setRepetitions] = useState(10);
  const [mode, setMode] = useState<RunMode>("together");
  const [pauseSeconds, setPauseSeconds] = useState(0);
  // Follows the count until the user decides.
  const [warmupChoice, setWarmupChoice] = useState<boolean | null>(null);
  const [keepAllTexts, setKeepAllTexts] = useState(false);
  const count = clampRepetitions(repetitions);
  const warmup = warmupChoice ?? count >= WARMUP_FROM;

  return (
    <div
      data-testid="run-options"
      className="flex animate-slide-in flex-wrap items-center gap-4 px-1 pb-2"
    >
      <Field label="重复次数">
        <input
          type="number"
          aria-label="重复次数"
          min={MIN_REPETITIONS}
          max={MAX_REPETITIONS}
          value={repetitions}
          onChange={(e) => setRepetitions(Number(e.target.value))}
          onBlur={() => setRepetitions(count)}
          className={NUMBER_INPUT}
        />
      </Field>
      <Field label="方式">
        <ThemedSelect label="方式" value={mode} onChange={setMode}>
          <option value="together">每次同时请求所有模型</option>
          <option value="oneByOne">每次逐个请求模型（互不干扰）</option>
        </ThemedSelect>
      </Field>
      <Field label="间隔（秒）">
        <input
          type="number"
          aria-label="间隔（秒）"
          min={0}
          max={600}
          step={0.5}
          value={pauseSeconds}
          onChange={(e) => setPauseSeconds(Math.max(0, Number(e.target.value) || 0))}
          className={NUMBER_INPUT}
        />
      </Field>
      <Field label="预热（多跑一次，不计入统计）">
        <input
          type="checkbox"
          aria-label="预热"
          checked={warmup}
          onChange={(e) => setWarmupChoice(e.target.checked)}
          className="accent-accent"
        />
      </Field>
      <Field label="保留每次的回答（默认只保留第一次）">
        <input
          type="checkbox"
          aria-label="保留每次的回答"
          checked={keepAllTexts}
          onChange={(e) => setKeepAllTexts(e.target.checked)}
          className="accent-accent"
        />
      </Field>
      <button
        type="button"
        disabled={!canStart}
        onClick={() =>
          onStart({
            repetitions: count,
            mode,
            pauseMs: Math.round(pauseSeconds * 1000),
            warmup,
            ...(keepAllTexts ? { keepAllTexts } : {}),
          })
        }
        className="flex items-center gap-1 rounded-lg border border-accent/30 bg-accent/20 px-3 py-1 text-xs text-accent transition-colors hover:bg-accent/30 disabled:cursor-not-allowed disabled:opacity-40"
      >
        <Play size={12} />
        开始 {count} 次测试
      </button>
    </div>
  );
}
