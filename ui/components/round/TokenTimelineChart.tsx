import { useEffect, useMemo, useRef } from "react";
import type uPlot from "uplot";
import type { ModelResponse } from "../../stores/types";
import type { TokenTimeline } from "../../streaming/tokenTimelines";
import { chartColours, chartPngBase64, themedAxis, translucent } from "../charts/chartTheme";
import { PngSaveButton } from "../charts/PngSaveButton";
import { saveTextFile } from "../files/saveTextFile";
import { useFileSave } from "../files/useFileSave";
import { timelineSeries } from "./timelineSeries";

const HEIGHT = 200;

interface TokenTimelineChartProps {
  timeline: TokenTimeline;
  response: ModelResponse;
  /** The card's colour: the answer in it, the reasoning in a lighter shade, dashed. */
  color: string;
}

function fileName(): string {
  const stamp = new Date()
    .toISOString()
    .replaceAll(":", "-")
    .replace(/\.\d+Z$/, "Z");
  return `velmora-timeline-${stamp}.png`;
}

/**
 * Tokens received over time for one answer, on the host's clock: a step per arrival, so a pause
 * is a flat stretch. Redrawn as the answer grows; saved as PNG.
 */
export function TokenTimelineChart({ timeline, response, color }: TokenTimelineChartProps) {
  const box = useRef<HTMLDivElement>(null);
  const chart = useRef<uPlot | null>(null);
  const save = useFileSave();
  const isOver = response.status === "done" || response.status === "error";
  const end = response.status === "done" && response.totalTime > 0 ? response.totalTime : undefined;
  // Grows with the answer: the card draws again with each piece, the chart with each point.
  const points = timeline.times.length;
  const series = useMemo(() => timelineSeries(timeline, end), [timeline, end, points]);
  const hasReasoning = timeline.kinds.includes("reasoning");

  useEffect(() => {
    const el = box.current;
    if (el === null) return;
    if (chart.current !== null) {
      chart.current.setData([series.xs, series.reasoning, series.answer]);
      return;
    }
    let isCurrent = true;
    void import("../charts/uplotModule").then(({ default: UPlot }) => {
      if (!isCurrent || box.current === null) return;
      const theme = chartColours();
      const stepped = UPlot.paths.stepped?.({ align: 1 });
      const options: uPlot.Options = {
        width: Math.max(280, el.clientWidth),
        height: HEIGHT,
        legend: { show: false },
        cursor: { show: false },
        scales: {
          x: { time: false },
          y: { range: (_u, _min, max) => [0, max > 0 ? max * 1.05 : 1] },
        },
        axes: [
          themedAxis(theme, { label: "时间 (ms，自请求开始)" }),
          themedAxis(theme, { label: "tokens (估算，累计)", size: 60 }),
        ],
        series: [
          {},
          {
            label: "思考",
            stroke: translucent(color),
            width: 2,
            dash: [6, 4],
            ...(stepped ? { paths: stepped } : {}),
            points: { show: false },
          },
          {
            label: "回答",
            stroke: color,
            width: 2,
            ...(stepped ? { paths: stepped } : {}),
            points: { show: false },
          },
        ],
      };
      chart.current = new UPlot(options, [series.xs, series.reasoning, series.answer], el);
    });
    return () => {
      isCurrent = false;
    };
  }, [series, color]);

  useEffect(
    () => () => {
      chart.current?.destroy();
      chart.current = null;
    },
    [],
  );

  function savePng() {
    const drawn = chart.current;
    if (drawn === null) return;
    void save.run("PNG", () => saveTextFile(fileName(), chartPngBase64(drawn), "image/png"));
  }

  return (
    <div
      data-testid="token-timeline"
      data-series={isOver ? JSON.stringify(series) : undefined}
      className="border-b border-subtle px-4 py-2"
    >
      <div className="mb-1 flex flex-wrap items-center gap-x-3 gap-y-1 text-[11px] whitespace-nowrap text-secondary">
        <span className="flex items-center gap-1">
          <span className="inline-block h-0.5 w-4" style={{ backgroundColor: color }} />
          回答
        </span>
        {hasReasoning && (
          <span className="flex items-center gap-1">
            <span
              className="inline-block w-4 border-t-2 border-dashed"
              style={{ borderColor: translucent(color) }}
            />
            思考
          </span>
        )}
        <span className="text-muted">宿主测得的到达时间；水平段为停顿</span>
        {timeline.isCut && <span className="text-muted">（只画了前面的部分）</span>}
        <span className="flex-1" />
        <PngSaveButton save={save} onSave={savePng} title="时间线保存为 PNG 图片" />
      </div>
      <div ref={box} className="w-full" />
    </div>
  );
}
