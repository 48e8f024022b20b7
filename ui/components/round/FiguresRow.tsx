import { ChartLine, Clock, Gauge, Hash, Info, Zap } from "lucide-react";
import { useEffect, useId, useMemo, useRef, useState } from "react";
import type { ModelResponse } from "../../stores/types";
import type { Cost } from "../../streaming/answerCost";
import { FiguresPopover } from "./FiguresPopover";
import { formatDuration, formatSpeed } from "./formatMetrics";
import { MetricItem } from "./MetricItem";
import { hasSeparateAnswerTtft, tokenCountText } from "./tokenFigures";

/** The metrics row of a started answer, and the details behind its button. */
export function FiguresRow({
  response,
  cost,
  timeline,
}: {
  response: ModelResponse;
  /** Works out the answer's cost when the details open (null: no price, or hidden). */
  cost?: () => Cost | null;
  /** The token timeline's switch, for answers whose arrivals this page kept. */
  timeline?: { isOpen: boolean; onToggle(): void };
}) {
  const { status, ttft, totalTime, currentTps, avgTps, decodeTps } = response;
  const [isDetailsOpen, setDetailsOpen] = useState(false);
  const popoverId = useId();
  const rowRef = useRef<HTMLDivElement>(null);
  // The details close on Escape and on a click anywhere outside the row, as popovers do.
  useEffect(() => {
    if (!isDetailsOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setDetailsOpen(false);
    };
    const onPointer = (event: MouseEvent) => {
      if (!rowRef.current?.contains(event.target as Node)) setDetailsOpen(false);
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onPointer);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onPointer);
    };
  }, [isDetailsOpen]);
  const ttftText = useMemo(() => formatDuration(ttft), [ttft]);
  const totalTimeText = useMemo(() => formatDuration(totalTime), [totalTime]);
  const speedText =
    currentTps > 0 ? formatSpeed(currentTps) : avgTps > 0 ? formatSpeed(avgTps) : "—";

  return (
    <div
      ref={rowRef}
      className="relative flex flex-wrap items-center gap-4 border-b border-subtle px-4 py-2"
    >
      <MetricItem icon={Clock} label="首token" value={ttftText} />
      {hasSeparateAnswerTtft(response) && (
        <MetricItem icon={Clock} label="首字" value={formatDuration(response.answerTtft ?? 0)} />
      )}
      <MetricItem icon={Zap} label="当前" value={speedText} />
      {status === "done" && typeof decodeTps === "number" && decodeTps > 0 && (
        <MetricItem icon={Gauge} label="解码" value={formatSpeed(decodeTps)} />
      )}
      <MetricItem icon={Hash} label="tokens" value={tokenCountText(response)} />
      {status === "done" && <MetricItem icon={Clock} label="耗时" value={totalTimeText} />}
      {timeline !== undefined && (
        <button
          type="button"
          aria-pressed={timeline.isOpen}
          onClick={timeline.onToggle}
          className={`ml-auto flex items-center gap-1 text-[11px] transition-colors hover:text-secondary ${
            timeline.isOpen ? "text-secondary" : "text-muted"
          }`}
        >
          <ChartLine size={11} />
          时间线
        </button>
      )}
      <button
        type="button"
        aria-expanded={isDetailsOpen}
        aria-controls={isDetailsOpen ? popoverId : undefined}
        onClick={() => setDetailsOpen((open) => !open)}
        className={`flex items-center gap-1 text-[11px] text-muted transition-colors hover:text-secondary ${
          timeline === undefined ? "ml-auto" : ""
        }`}
      >
        <Info size={11} />
        详情
      </button>
      {isDetailsOpen && (
        <FiguresPopover id={popoverId} response={response} cost={cost?.() ?? null} />
      )}
    </div>
  );
}
