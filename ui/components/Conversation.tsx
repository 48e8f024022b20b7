import { memo, useCallback, useMemo, type Ref } from "react";
import { useSessionStore } from "../stores/useSessionStore";
import type { BenchRun, ModelConfig, Round } from "../stores/types";
import {
  ROUND_SLOT_ATTRIBUTE,
  useRoundWindow,
  type RoundFocus,
} from "./conversation/useRoundWindow";
import { useDistantRounds } from "./conversation/useDistantRounds";
import { useFrameCoalescedState } from "./hooks/useFrameCoalescedState";
import { StoredAnswersDeferred } from "./markdown/storedAnswersDeferred";
import { RoundView } from "./round/RoundView";
import { RunView } from "./run/RunView";

const NO_ROUNDS: readonly Round[] = [];
const NO_RUNS: readonly BenchRun[] = [];

interface ConversationProps {
  sessionId: string;
  configMap: ReadonlyMap<string, ModelConfig>;
  endMarker: Ref<HTMLDivElement>;
  /** Changes whenever the conversation is to be shown at its newest round again. */
  followKey: string;
  /** Stops the session's run in progress. */
  onStopRun?(): void;
  /** A round to bring into view (a search hit). */
  focus?: RoundFocus | null;
}

/** Shown above the rounds while older ones are read from the history. */
export const LOADING_EARLIER_TEXT = "正在加载更早的对话…";
/** Shown below the rounds while newer ones are read (the conversation was opened far back). */
export const LOADING_LATER_TEXT = "正在加载更新的对话…";

/**
 * The rounds of one session, oldest first. Only the rounds near the visible part are drawn: the
 * newest ones when the conversation opens, older ones as the user scrolls up, so a long history
 * costs the start and the memory no more than a short one. Within that window, rounds more than
 * a screen and a half from the view are empty blocks of their height (useDistantRounds). Streamed text changes the store
 * hundreds of times a second; this view redraws at most once per frame, and only rounds whose
 * record changed.
 */
export const Conversation = memo(function Conversation({
  sessionId,
  configMap,
  endMarker,
  followKey,
  onStopRun,
  focus,
}: ConversationProps) {
  const { sessions } = useFrameCoalescedState(useSessionStore);
  const session = sessions.find((s) => s.id === sessionId);
  const rounds = session?.rounds ?? NO_ROUNDS;
  const runs = session?.runs ?? NO_RUNS;
  const hasEarlier = session?.hasEarlier === true;
  const isLoadingEarlier = session?.isLoadingEarlier === true;
  const loadEarlier = useCallback(
    () => void useSessionStore.getState().loadEarlierRounds(sessionId),
    [sessionId],
  );
  const releaseEarlier = useCallback(
    (firstKeptId: string) =>
      useSessionStore.getState().releaseEarlierRounds(sessionId, firstKeptId),
    [sessionId],
  );
  const hasLater = session?.hasLater === true;
  const isLoadingLater = session?.isLoadingLater === true;
  const loadLater = useCallback(
    () => void useSessionStore.getState().loadLaterRounds(sessionId),
    [sessionId],
  );
  const releaseLater = useCallback(
    (lastKeptId: string) => useSessionStore.getState().releaseLaterRounds(sessionId, lastKeptId),
    [sessionId],
  );
  const loadNewest = useCallback(
    () => void useSessionStore.getState().loadNewestRounds(sessionId),
    [sessionId],
  );
  const earlier = useMemo(
    () => ({
      hasEarlier,
      loadEarlier,
      releaseEarlier,
      hasLater,
      loadLater,
      releaseLater,
      loadNewest,
      focus: focus ?? null,
    }),
    [hasEarlier, loadEarlier, releaseEarlier, hasLater, loadLater, releaseLater, loadNewest, focus],
  );
  const view = useRoundWindow(sessionId, rounds, followKey, endMarker, earlier);
  const [start, end] = view.range;
  const drawn = rounds.slice(start, end);
  // Held rounds that end before the newest have no newest round among them.
  const newest = hasLater ? undefined : rounds[rounds.length - 1];
  const folded = useDistantRounds(
    view.scrollArea,
    sessionId,
    drawn.map((round) => round.id),
    newest?.id,
    rounds.length,
  );
  return (
    // The browser's own scroll anchoring is off: the window keeps the content in place itself,
    // and two corrections would add up.
    <div
      ref={view.scrollArea}
      data-testid="conversation"
      className="h-full overflow-y-auto p-4 [overflow-anchor:none]"
    >
      {view.hasEarlier && (
        <div ref={view.earlierSentinel} data-testid="earlier-rounds">
          {isLoadingEarlier && start === 0 && (
            <p className="py-3 text-center text-xs text-muted">{LOADING_EARLIER_TEXT}</p>
          )}
        </div>
      )}
      <div className="flex flex-col gap-8">
        <StoredAnswersDeferred value={view.isOpening}>
          {drawn.map((round) => {
            // A round far from the view is an empty block of the height it had.
            const blockHeight = folded.get(round.id);
            return (
              <div
                key={round.id}
                {...{ [ROUND_SLOT_ATTRIBUTE]: round.id }}
                style={blockHeight === undefined ? undefined : { height: blockHeight }}
              >
                {blockHeight === undefined && (
                  <RoundView
                    round={round}
                    configMap={configMap}
                    sessionId={sessionId}
                    isLast={round === newest}
                  />
                )}
              </div>
            );
          })}
        </StoredAnswersDeferred>
        {/* Runs stand apart from the conversation's rounds: they come after the newest one. */}
        {view.isAtNewest &&
          runs.map((run) => (
            <RunView
              key={run.id}
              sessionId={sessionId}
              run={run}
              configMap={configMap}
              onStop={onStopRun}
            />
          ))}
      </div>
      {view.isAtNewest ? (
        <div ref={view.endMarker} />
      ) : (
        <div ref={view.laterSentinel} data-testid="later-rounds">
          {isLoadingLater && view.isAtHeldEnd && (
            <p className="py-3 text-center text-xs text-muted">{LOADING_LATER_TEXT}</p>
          )}
        </div>
      )}
    </div>
  );
});
