import { memo, useCallback, useMemo, useRef, useState } from "react";
import { useConfigStore } from "../../stores/useConfigStore";
import { useSessionStore } from "../../stores/useSessionStore";
import { roundAnswerCost } from "../../streaming/roundCost";
import { timelineOf } from "../../streaming/tokenTimelines";
import type { ModelConfig, ModelResponse } from "../../stores/types";
import { isChoosable } from "../../streaming/conversation";
import { CardDrawOwner } from "../markdown/cardDrawOwner";
import { CARDS_PER_FRAME, type DrawOwner } from "../markdown/drawQueue";
import { MarkdownAnswer } from "../markdown/MarkdownAnswer";
import { STOPPED_TEXT } from "../../stores/sessionRecords";
import { CardActions } from "./CardActions";
import { ChoiceFooter } from "./ChoiceFooter";
import { type BlindCard, cardIdentity, HIDDEN_ERROR_TEXT } from "./cardIdentity";
import { CollapsibleSection } from "./CollapsibleSection";
import { ErrorBox, type ErrorFix } from "./ErrorBox";
import { FiguresRow } from "./FiguresRow";
import { formatDuration } from "./formatMetrics";
import { RankBadge } from "./RankBadge";
import { ReasoningSection } from "./ReasoningSection";
import { SpeedStrip } from "./SpeedStrip";
import { StatusBadge } from "./StatusBadge";
import { tokenCountText } from "./tokenFigures";
import { useRoundActions } from "./roundActions";
import { rejectsUsageRequest } from "./usageRejection";
import { TokenTimelineChart } from "./TokenTimelineChart";
import { useDrawnInTurn } from "./useDrawnInTurn";
import { useFullBox } from "./useFullBox";
import { emojiIcon } from "../emojiIcon";

interface ResponseCardProps {
  config: ModelConfig;
  response: ModelResponse;
  rank: number;
  /** Ranked on figures so far (the answer still runs). */
  isProvisional?: boolean;
  /** False for a failed answer: it keeps its place but shows no medal. */
  hasMedal?: boolean;
  dotSize?: number;
  /** Where the response lives; with it the card offers its own controls. */
  sessionId?: string;
  roundId?: string;
  isFocused?: boolean;
  onToggleFocus?(llmId: string): void;
  /** The newest round: its answers may be chosen to carry the conversation on. */
  canChoose?: boolean;
  isChosen?: boolean;
  /** Present in a blind round: the card shows its letter until the names are revealed. */
  blind?: BlindCard;
}

/** How tall an answer's box grows before it scrolls; a focused card's may take 75 % of the view. */
const ANSWER_BOX_PX = 480;
const focusedBoxHeight = () => Math.round(window.innerHeight * 0.75);

/**
 * One model's answer in a round: identity, status, rank, live figures, speed strip, text. While
 * the answer runs, the card is drawn in its turn with the other live cards (see useDrawnInTurn):
 * eight streams then never make the browser lay out and paint eight cards in one frame.
 */
export const ResponseCard = memo(function ResponseCard(props: ResponseCardProps) {
  const { response, rank, isProvisional = false, hasMedal = true } = props;
  const [owner] = useState<DrawOwner>(() => ({}));
  // The end of an answer is drawn in its turn too (eight answers often end together); a stop or
  // an error shows at once.
  const lastShown = useRef(response);
  const isEnding = response.status === "done" && isRunning(lastShown.current);
  const isInTurn = isRunning(response) || isEnding;
  // Drawing an answer's end restyles and lays out the whole card (figures, status, controls, the
  // finished text) and costs about as much as a frame of live cards: it takes a frame of its own.
  const [shownResponse, shownRank, shownIsProvisional, shownHasMedal] = useDrawnInTurn(
    [response, rank, isProvisional, hasMedal] as const,
    isInTurn && response.stopped !== true,
    owner,
    isEnding ? CARDS_PER_FRAME : 1,
  );
  lastShown.current = shownResponse;
  return (
    <CardDrawOwner.Provider value={owner}>
      <CardBody
        {...props}
        response={shownResponse}
        rank={shownRank}
        isProvisional={shownIsProvisional}
        hasMedal={shownHasMedal}
      />
    </CardDrawOwner.Provider>
  );
});

const isRunning = (response: ModelResponse) =>
  response.status === "streaming" || response.status === "pending";

const CardBody = memo(function CardBody({
  config,
  response,
  rank,
  isProvisional = false,
  hasMedal = true,
  dotSize,
  sessionId,
  roundId,
  isFocused = false,
  onToggleFocus,
  canChoose = false,
  isChosen = false,
  blind,
}: ResponseCardProps) {
  const storedDotSize = useConfigStore((state) => state.settings.dotSize);
  const { status, totalTime, currentTps, avgTps, totalTokens, speedDots, stopped } = response;
  const hasControls = sessionId !== undefined && roundId !== undefined;
  const identity = cardIdentity(config, blind);
  const isHidden = blind?.isHidden === true;
  const showsSpeed = !(isHidden && blind?.hidesSpeed === true);
  const error = isHidden && response.error ? HIDDEN_ERROR_TEXT : response.error;
  // Names that come out while the card is on screen arrive with a short animation.
  const wasHidden = useRef(isHidden);
  const isRevealing = wasHidden.current && !isHidden;
  const hasStarted = status !== "pending";
  const isLive = isRunning(response);
  const totalTimeText = useMemo(() => formatDuration(totalTime), [totalTime]);
  const reasoning = response.reasoning ?? "";
  const { retryResponse } = useRoundActions();
  // A server that refuses the usage member: the card offers to turn the model's switch off and
  // ask again, instead of leaving the user to find the switch. Not on a hidden card: which
  // server refuses it would be a clue.
  const usageFix: ErrorFix | undefined =
    hasControls && !isHidden && status === "error" && rejectsUsageRequest(response.error, config)
      ? {
          reason: "该服务不接受 token 统计请求（stream_options）。",
          action: "关闭 token 统计并重试",
          onFix: () => {
            useConfigStore.getState().updateConfig(config.id, { includeUsage: false });
            retryResponse(roundId, config.id);
          },
        }
      : undefined;
  // Read when the details open: a price tells models apart, so a hidden answer shows none.
  const cost = useCallback(() => {
    if (isHidden) return null;
    const rounds = useSessionStore.getState().sessions.find((s) => s.id === sessionId)?.rounds;
    const index = rounds?.findIndex((r) => r.id === roundId) ?? -1;
    if (rounds === undefined || index < 0) return null;
    const { settings } = useConfigStore.getState();
    return roundAnswerCost(rounds, index, response, config, settings);
  }, [isHidden, sessionId, roundId, response, config]);
  // Only answers streamed since this page loaded have their arrivals (kept in memory).
  const timeline = roundId === undefined ? undefined : timelineOf(roundId, config.id);
  const [isTimelineOpen, setTimelineOpen] = useState(false);
  const timelineSwitch = useMemo(
    () => ({ isOpen: isTimelineOpen, onToggle: () => setTimelineOpen((open) => !open) }),
    [isTimelineOpen],
  );
  // A full answer box keeps its height whatever its text does (see useFullBox).
  const answerContent = useRef<HTMLDivElement>(null);
  const isAnswerFull = useFullBox(answerContent, isFocused ? focusedBoxHeight() : ANSWER_BOX_PX);

  return (
    <article
      // A hidden answer carries its letter, not its model's id.
      {...(isHidden ? { "data-blind-letter": identity.icon } : { "data-llm-id": config.id })}
      data-status={status}
      data-stopped={stopped === true ? "" : undefined}
      data-chosen={isChosen ? "" : undefined}
      data-focused={isFocused ? "" : undefined}
      aria-label={`${identity.name} 的回答`}
      // A live card is as tall as its own content: cards of a row stretched to the tallest would
      // all be laid out and painted again each time one of them grows.
      className={`overflow-hidden rounded-xl border border-t-2 bg-card [contain:content] ${
        isChosen ? "border-accent/50 ring-1 ring-accent/40" : "border-subtle"
      } ${isFocused ? "col-span-full" : ""} ${isLive ? "self-start" : ""}`}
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
            {isHidden ? identity.icon : emojiIcon(identity.icon)}
          </span>
          <div className="flex min-w-0 flex-col">
            <span className="truncate text-sm font-medium text-primary">{identity.name}</span>
            {identity.model !== "" && (
              <span className="truncate text-[11px] text-muted">{identity.model}</span>
            )}
          </div>
        </div>
        {/* Status and rank, with the card's own controls under them: the name keeps its room. */}
        <div className="flex shrink-0 flex-col items-end gap-1">
          <div className="flex items-center gap-2">
            <StatusBadge status={status} stopped={stopped} />
            {showsSpeed && (
              <RankBadge rank={rank} isProvisional={isProvisional} hasMedal={hasMedal} />
            )}
          </div>
          {hasControls && (
            <CardActions
              roundId={roundId}
              response={response}
              modelName={identity.name}
              isFocused={isFocused}
              onToggleFocus={() => onToggleFocus?.(config.id)}
            />
          )}
        </div>
      </header>

      {hasStarted && showsSpeed && (
        <FiguresRow
          response={response}
          cost={cost}
          timeline={timeline !== undefined ? timelineSwitch : undefined}
        />
      )}
      {isTimelineOpen && timeline !== undefined && showsSpeed && (
        <TokenTimelineChart timeline={timeline} response={response} color={identity.color} />
      )}

      {status === "error" && error && !(stopped === true && response.error === STOPPED_TEXT) && (
        <ErrorBox error={error} fix={usageFix} />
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
        <div
          data-answer
          data-full={isAnswerFull ? "" : undefined}
          className={`overflow-y-auto ${
            isAnswerFull
              ? `[contain:strict] ${isFocused ? "h-[75vh]" : "h-[480px]"}`
              : isFocused
                ? "max-h-[75vh]"
                : "max-h-[480px]"
          }`}
        >
          <div ref={answerContent}>
            <MarkdownAnswer
              content={response.content}
              isStreaming={status === "streaming" || status === "pending"}
            />
          </div>
        </div>
      </CollapsibleSection>

      {hasControls && (
        <ChoiceFooter
          sessionId={sessionId}
          roundId={roundId}
          llmId={config.id}
          isChosen={isChosen}
          canChoose={canChoose && isChoosable(response)}
        />
      )}
    </article>
  );
});
