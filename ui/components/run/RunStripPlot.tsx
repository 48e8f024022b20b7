import { useEffect, useMemo, useRef, useState } from "react";
import type uPlot from "uplot";
import type { BenchRun, ModelConfig } from "../../stores/types";
import { RUN_FIGURES, type RunFigure } from "../../streaming/runStatistics";
import { chartColours, chartPngBase64, themedAxis, translucent } from "../charts/chartTheme";
import { PngSaveButton } from "../charts/PngSaveButton";
import { saveTextFile } from "../files/saveTextFile";
import { useFileSave } from "../files/useFileSave";
import { FIGURE_LABELS, FIGURE_UNITS } from "./runFormat";
import { runFileName } from "./runExport";
import { stripData } from "./stripData";
import { ThemedSelect } from "./ThemedSelect";

const HEIGHT = 260;
const FALLBACK_COLOURS = ["#7c6ff7", "#4ade80", "#f59e0b", "#38bdf8", "#f472b6", "#a3e635"];

interface RunStripPlotProps {
  run: BenchRun;
  configMap: ReadonlyMap<string, ModelConfig>;
}

/** One strip of points per model for the chosen figure, every measured repetition a point. */
export function RunStripPlot({ run, configMap }: RunStripPlotProps) {
  const [figure, setFigure] = useState<RunFigure>("ttft");
  const box = useRef<HTMLDivElement>(null);
  const chart = useRef<uPlot | null>(null);
  const save = useFileSave();
  const data = useMemo(() => stripData(run, figure), [run, figure]);
  const names = useMemo(() => run.models.map((m) => m.name), [run.models]);
  const colours = useMemo(
    () =>
      run.models.map(
        (m, i) => configMap.get(m.llmId)?.color ?? FALLBACK_COLOURS[i % FALLBACK_COLOURS.length],
      ),
    [run.models, configMap],
  );

  useEffect(() => {
    const el = box.current;
    if (el === null || data.xs.length === 0) return;
    let isCurrent = true;
    void import("../charts/uplotModule").then(({ default: UPlot }) => {
      if (!isCurrent) return;
      const theme = chartColours();
      const count = names.length;
      const options: uPlot.Options = {
        width: Math.max(320, el.clientWidth),
        height: HEIGHT,
        legend: { show: false },
        cursor: { show: false },
        scales: {
          x: { time: false, range: [0.5, count + 0.5] },
          // From zero, so the strips' heights compare as the values do.
          y: { range: (_u, _min, max) => [0, max > 0 ? max * 1.1 : 1] },
        },
        axes: [
          themedAxis(theme, {
            hasGrid: false,
            splits: () => names.map((_, i) => i + 1),
            values: (_u, splits) => splits.map((s) => names[s - 1] ?? ""),
          }),
          themedAxis(theme, {
            label: `${FIGURE_LABELS[figure]} (${FIGURE_UNITS[figure]})`,
            size: 56,
          }),
        ],
        series: [
          {},
          ...data.points.map((_, i) => ({
            label: names[i],
            stroke: colours[i],
            paths: () => null,
            points: {
              show: true,
              size: 7,
              width: 1,
              stroke: colours[i],
              fill: translucent(colours[i]),
            },
          })),
          ...data.medianBars.map((_, i) => ({
            label: `${names[i]} 中位数`,
            stroke: colours[i],
            width: 2,
            spanGaps: true,
            points: { show: false },
          })),
        ],
      };
      chart.current?.destroy();
      chart.current = new UPlot(
        options,
        [data.xs, ...data.points, ...data.medianBars] as uPlot.AlignedData,
        el,
      );
    });
    return () => {
      isCurrent = false;
      chart.current?.destroy();
      chart.current = null;
    };
  }, [data, names, colours, figure]);

  function savePng() {
    const drawn = chart.current;
    if (drawn === null) return;
    void save.run("PNG", () =>
      saveTextFile(runFileName(run, `${figure}.png`), chartPngBase64(drawn), "image/png"),
    );
  }

  return (
    <div
      data-testid="run-chart"
      data-figure={figure}
      data-values={JSON.stringify(Object.fromEntries(data.series.map((s) => [s.llmId, s.values])))}
      className="rounded-lg border border-subtle bg-surface px-3 py-2"
    >
      <div className="mb-1 flex items-center gap-2 text-xs text-secondary">
        <label className="flex items-center gap-2">
          图表
          <ThemedSelect label="图表数据" value={figure} onChange={setFigure}>
            {RUN_FIGURES.map((f) => (
              <option key={f} value={f}>
                {FIGURE_LABELS[f]}
              </option>
            ))}
          </ThemedSelect>
        </label>
        <span className="text-muted">每点一次重复，横线为中位数</span>
        <span className="flex-1" />
        <PngSaveButton save={save} onSave={savePng} title="保存为 PNG 图片" />
      </div>
      <div ref={box} className="w-full" />
    </div>
  );
}
