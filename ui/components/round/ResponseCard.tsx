import { memo, useMemo, useRef } from "react";
import { useConfigStore } from "../../stores/useConfigStore";
import type { ModelConfig, ModelResponse } from "../../stores/types";
import { MarkdownAnswer } from "../markdown/MarkdownAnswer";
import { type BlindCard, cardIdentity, HIDDEN_ERROR_TEXT } from "./cardIdentity";
import { CollapsibleSection } from "./CollapsibleSection";
import { FiguresRow } from "./FiguresRow";
import { formatDuration } from "./formatMetrics";
import { RankBadge } from "./RankBadge";
import { ReasoningSection } from "./ReasoningSection";
import { SpeedStrip } from "./SpeedStrip";
import { StatusBadge } from "./StatusBadge";
import { tokenCountText } from "./tokenFigures";

interface ResponseCardProps {
  config: ModelConfig;
  response: ModelResponse;
  rank: number;
  /** Ranked on figures so far (the answer still runs). */
  isProvisional?: boolean;
  /** False for a failed answer: it keeps its place but shows no medal. */
  hasMedal?: boolean;
  dotSize?: number;
  /** Present in a blind round: the card shows its letter until the names are revealed. */
  blind?: BlindCard;
}

/** One model's answer in a round: identity, status, rank, live figures, speed strip, text. */
export const ResponseCard = memo(function ResponseCard({
  config,
  response,
  rank,
  isProvisional = false,
  hasMedal = true,
  dotSize,
  blind,
}: ResponseCardProps) {
  const storedDotSize = useConfigStore((state) => state.settings.dotSize);
  const { status, totalTime, currentTps, avgTps, totalTokens, speedDots } = response;
  const identity = cardIdentity(config, blind);
  const isHidden = blind?.isHidden === true;
  const showsSpeed = !(isHidden && blind?.hidesSpeed === true);
  const error = isHidden && response.error ? HIDDEN_ERROR_TEXT : response.error;
  // Names that come out while the card is on screen arrive with a short animation.
  const wasHidden = useRef(isHidden);
  const isRevealing = wasHidden.current && !isHidden;
  const hasStarted = status !== "pending";
  const totalTimeText = useMemo(() => formatDuration(totalTime), [totalTime]);
  const reasoning = response.reasoning ?? "";

  return (
    <article
      // A hidden answer carries its letter, not its model's id.
      {...(isHidden ? { "data-blind-letter": identity.icon } : { "data-llm-id": config.id })}
      data-status={status}
      className="overflow-hidden rounded-xl border border-t-2 border-subtle bg-card [contain:content]"
      // The grid shows cards by rank through `order`: a change of rank moves no element, so no
      // card is taken out of the page and laid out again while the ranking shifts.
      // Blind rounds keep the drawn letter order: a speed order would be a clue.
      style={{ borderTopColor: identity.color, order: blind ? blind.index : rank }}
    >
      <header className="flex items-center justify-between gap-2 border-b border-subtle px-4 py-3">
        <div className={`flex min-w-0 items-center gap-2.5 ${isRevealing ? "animate-reveal" : ""}`}>
          <span
            className="flex size-7 shrink-0 items-center justify-center rounded-lg text-sm"
            style={{ backgroundColor: `${identity.color}22`, color: identity.color }}
          >
            {identity.icon}
          </span>
          <div className="flex min-w-0 flex-col">
            <span className="truncate text-sm font-medium text-primary">{identity.name}</span>
            {identity.model !== "" && (
              <span className="truncate text-[11px] text-muted">{identity.model}</span>
            )}
          </div>
        </div>
        <div className="flex shrink-0 items-center gap-2">
          <StatusBadge status={status} />
          {showsSpeed && (
            <RankBadge rank={rank} isProvisional={isProvisional} hasMedal={hasMedal} />
          )}
        </div>
      </header>

      {hasStarted && showsSpeed && <FiguresRow response={response} />}

      {status === "error" && error && (
        <div
          role="alert"
          className="mx-4 my-3 rounded-lg border border-danger/20 bg-danger/10 px-3 py-2 font-mono text-xs break-all text-danger-text"
        >
          {error}
        </div>
      )}

      {showsSpeed && (
        <CollapsibleSection
          className="border-b border-subtle px-4 py-3"
          title={
            <span>
              速度网格
              {hasStarted && (
                <span className="ml-2 font-normal text-muted">
                  {speedDots.length} 格 · {tokenCountText(response)} tokens
                </span>
              )}
            </span>
          }
        >
          <SpeedStrip
            dots={speedDots}
            isStreaming={status === "streaming"}
            dotSize={dotSize ?? storedDotSize}
            currentTps={currentTps}
            totalTokens={totalTokens}
          />
        </CollapsibleSection>
      )}

      {reasoning !== "" && (
        <ReasoningSection
          reasoning={reasoning}
          thinkingTime={showsSpeed ? response.thinkingTime : undefined}
          hasAnswer={response.content !== ""}
        />
      )}

      <CollapsibleSection
        className="px-4 py-3"
        title={
          <span>
            输出内容
            {status === "done" && avgTps > 0 && showsSpeed && (
              <span className="ml-2 font-normal text-muted">
                均速 {avgTps} t/s · {totalTimeText}
              </span>
            )}
          </span>
        }
      >
        <div className="max-h-[480px] overflow-y-auto">
          <MarkdownAnswer
            content={response.content}
            isStreaming={status === "streaming" || status === "pending"}
          />
        </div>
      </CollapsibleSection>
    </article>
  );
});
