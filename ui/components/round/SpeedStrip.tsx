import { memo } from "react";
import { SPEED_TIERS, speedTierColor } from "../../streaming/speedTiers";
import type { SpeedDot } from "../../stores/types";
import { formatSpeed } from "./formatMetrics";

interface SpeedStripProps {
  dots: readonly SpeedDot[];
  isStreaming: boolean;
  dotSize?: number;
  currentTps?: number;
  totalTokens?: number;
}

const IDLE_DOT = "#333";

// Dots are drawn in groups; a dot never changes once earned, so a full group is drawn once and
// only the group that is still filling is drawn again as a stream adds dots.
const GROUP_SIZE = 64;

interface DotGroupProps {
  dots: readonly SpeedDot[];
  dotSize: number;
}

// Earned dots do not pulse (the live dot after them does): in a window painted without
// compositing, every pulse on screen is a repaint on every frame.
const DotGroup = memo(
  function DotGroup({ dots, dotSize }: DotGroupProps) {
    return (
      <span className="contents">
        {dots.map((dot, index) => (
          <span
            key={index}
            className="shrink-0 rounded-[2px]"
            style={{ width: dotSize, height: dotSize, backgroundColor: dot.color }}
          />
        ))}
      </span>
    );
  },
  (before, after) => before.dots.length === after.dots.length && before.dotSize === after.dotSize,
);

function dotGroups(dots: readonly SpeedDot[], dotSize: number) {
  const groups = [];
  for (let start = 0; start < dots.length; start += GROUP_SIZE) {
    const end = Math.min(start + GROUP_SIZE, dots.length);
    groups.push(<DotGroup key={start} dots={dots.slice(start, end)} dotSize={dotSize} />);
  }
  return groups;
}

/** The dots earned while an answer streamed, the live speed bar and the tier legend. */
export function SpeedStrip({
  dots,
  isStreaming,
  dotSize = 8,
  currentTps = 0,
  totalTokens = 0,
}: SpeedStripProps) {
  const size = { width: dotSize, height: dotSize };
  const liveColor = currentTps > 0 ? speedTierColor(currentTps) : IDLE_DOT;
  return (
    <div className="flex flex-col gap-2">
      <div
        role="img"
        aria-label={`速度网格，已输出 ${totalTokens} tokens`}
        className="flex flex-wrap gap-0.5"
      >
        {dots.length === 0 && !isStreaming ? (
          <span className="text-xs text-muted italic">暂无输出</span>
        ) : (
          <>
            {dotGroups(dots, dotSize)}
            {isStreaming && (
              <span
                data-live-dot
                className="shrink-0 animate-pulse-dot rounded-[2px]"
                style={{ ...size, backgroundColor: liveColor }}
              />
            )}
          </>
        )}
      </div>
      <div className="flex items-center gap-2">
        <div
          title={`当前速度: ${currentTps} t/s`}
          className="h-1 flex-1 overflow-hidden rounded-full bg-hover"
        >
          {/* Scaled, not sized, and without a transition: it moves with each redraw of a live
              card, and a transition running on every card would have the window paint all of
              them on every frame. */}
          <div
            data-speed-bar
            className="h-full w-full origin-left rounded-full"
            style={{
              transform: `scaleX(${Math.min(currentTps / 100, 1)})`,
              backgroundColor: speedTierColor(currentTps),
            }}
          />
        </div>
        <span className="w-16 text-right font-mono text-[11px] text-muted">
          {currentTps > 0 ? formatSpeed(currentTps) : "—"}
        </span>
      </div>
      <div className="flex flex-wrap gap-3">
        {SPEED_TIERS.map((tier) => (
          <span key={tier.tier} className="flex items-center gap-1">
            <span className="size-2 rounded-[2px]" style={{ backgroundColor: tier.color }} />
            <span className="text-[10px] text-muted">{tier.label}</span>
          </span>
        ))}
      </div>
    </div>
  );
}
