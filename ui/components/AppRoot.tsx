import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { createRunFlow } from "../streaming/runFlow";
import { createSendFlow } from "../streaming/sendFlow";
import { createStreamEngine } from "../streaming/streamEngine";
import { useConfigStore } from "../stores/useConfigStore";
import { useSessionStore } from "../stores/useSessionStore";
import type { Session } from "../stores/types";
import type { SearchHit } from "../stores/history/historyCommands";
import type { RoundFocus } from "./conversation/useRoundWindow";
import { Composer } from "./composer/Composer";
import { ModelConfigDialog } from "./config/ModelConfigDialog";
import { Conversation } from "./Conversation";
import { showFinishedRound } from "./conversation/showFinishedRound";
import { RoundActionsContext } from "./round/roundActions";
import { ShortcutHelp } from "./shortcuts/ShortcutHelp";
import { useGlobalShortcuts } from "./shortcuts/useGlobalShortcuts";
import { SetupScreen } from "./empty/SetupScreen";
import { StartScreen } from "./empty/StartScreen";
import { LeaderboardDialog } from "./leaderboard/LeaderboardDialog";
import { SessionSidebar } from "./sidebar/SessionSidebar";
import { StorageWarning } from "./StorageWarning";

/** Rounds of a session, held or not; -1 for none. */
function roundCountOf(session: Session | undefined): number {
  if (session === undefined) return -1;
  return session.roundCount ?? session.rounds.length;
}

/** The window: sidebar, conversation or empty screen, composer, and the model dialog. */
export function AppRoot() {
  const [configDialogOpen, setConfigDialogOpen] = useState(false);
  const [isLeaderboardOpen, setLeaderboardOpen] = useState(false);
  const [streamingRoundId, setStreamingRoundId] = useState<string | null>(null);
  const [runningRunId, setRunningRunId] = useState<string | null>(null);
  const streamingRoundRef = useRef<string | null>(null);
  const isFirstStartChecked = useRef(false);
  const endMarker = useRef<HTMLDivElement>(null);

  // One engine and send flow for the life of the window.
  const [{ sendMessage, stopStreaming, stopResponse, retryResponse }] = useState(() =>
    createSendFlow({
      engine: createStreamEngine(),
      getStreamingRoundId: () => streamingRoundRef.current,
      setStreamingRoundId: (roundId) => {
        streamingRoundRef.current = roundId;
        setStreamingRoundId(roundId);
      },
    }),
  );

  // Repetitions stream through an engine of their own, recording outside the conversation.
  const [{ startRun, stopRun }] = useState(() =>
    createRunFlow({ onRunningChange: setRunningRunId }),
  );
  const stopAny = useCallback(() => {
    stopStreaming();
    stopRun();
  }, [stopStreaming, stopRun]);

  const configs = useConfigStore((state) => state.configs);
  const enabledModels = useMemo(() => configs.filter((config) => config.enabled), [configs]);
  const configMap = useMemo(() => new Map(configs.map((config) => [config.id, config])), [configs]);

  const currentSessionId = useSessionStore((state) => state.currentSessionId);
  // -1 when the current id names no session.
  const roundCount = useSessionStore((state) =>
    roundCountOf(state.sessions.find((session) => session.id === state.currentSessionId)),
  );
  // Runs recorded and repetitions completed, so a run's progress keeps its table in view.
  const runMark = useSessionStore((state) => {
    const runs = state.sessions.find((s) => s.id === state.currentSessionId)?.runs ?? [];
    return `${runs.length}.${runs.at(-1)?.samples.length ?? 0}`;
  });
  const showsConversation = currentSessionId !== null && (roundCount > 0 || runMark !== "0.0");

  // Start-up marks (User Timing, read by the desktop benchmark): the root view's first commit, and
  // the moment after the frame that shows it.
  useLayoutEffect(() => {
    performance.mark("velmora:first-commit");
    requestAnimationFrame(() => setTimeout(() => performance.mark("velmora:first-frame"), 0));
  }, []);

  useEffect(() => {
    if (isFirstStartChecked.current) return;
    isFirstStartChecked.current = true;
    const { currentSessionId: current, sessions, createSession } = useSessionStore.getState();
    if (current === null && sessions.length === 0) createSession();
  }, []);

  // A round added, or a round's streams starting or ending, shows the newest round: the
  // conversation draws it (passed down, so it is drawn in this same commit), then this scrolls to
  // the end marker below it.
  // When a round's answers have all ended, its card headers are what the user wants to see, not
  // the bottoms of the answer boxes.
  const followKey = `${roundCount}:${streamingRoundId ?? ""}:${runMark}`;
  const lastStreamingRound = useRef<string | null>(null);
  useEffect(() => {
    const ended = streamingRoundId === null ? lastStreamingRound.current : null;
    lastStreamingRound.current = streamingRoundId;
    const area = endMarker.current?.closest("[data-testid=conversation]");
    if (ended !== null && area && showFinishedRound(area, ended)) return;
    endMarker.current?.scrollIntoView({ behavior: "smooth", block: "end" });
  }, [followKey, showsConversation, streamingRoundId]);

  // A search hit opens its session and brings its round into view once it is read.
  const [focus, setFocus] = useState<RoundFocus | null>(null);
  const focusSeq = useRef(0);
  const openHit = useCallback((hit: SearchHit) => {
    const store = useSessionStore.getState();
    store.setCurrentSession(hit.sessionId);
    const seq = ++focusSeq.current;
    void store.loadRoundsFrom(hit.sessionId, hit.roundIndex, hit.roundId).then(() => {
      if (seq === focusSeq.current) setFocus({ roundId: hit.roundId, seq });
    });
  }, []);

  const openConfig = useCallback(() => setConfigDialogOpen(true), []);
  const closeConfig = useCallback(() => setConfigDialogOpen(false), []);
  const roundActions = useMemo(
    () => ({
      stopResponse,
      retryResponse: (roundId: string, llmId: string) => void retryResponse(roundId, llmId),
    }),
    [stopResponse, retryResponse],
  );

  const [isHelpOpen, setHelpOpen] = useState(false);
  const toggleHelp = useCallback(() => setHelpOpen((open) => !open), []);
  const closeHelp = useCallback(() => setHelpOpen(false), []);
  const shortcutActions = useMemo(
    () => ({
      newSession: () => useSessionStore.getState().createSession(),
      openConfig,
      toggleHelp,
    }),
    [openConfig, toggleHelp],
  );
  useGlobalShortcuts(shortcutActions);
  const helpControl = useMemo(
    () => <ShortcutHelp isOpen={isHelpOpen} onToggle={toggleHelp} onClose={closeHelp} />,
    [isHelpOpen, toggleHelp, closeHelp],
  );
  const openLeaderboard = useCallback(() => setLeaderboardOpen(true), []);
  const closeLeaderboard = useCallback(() => setLeaderboardOpen(false), []);

  return (
    <div className="flex h-screen overflow-hidden bg-base text-primary">
      <SessionSidebar
        onOpenConfig={openConfig}
        onOpenLeaderboard={openLeaderboard}
        onOpenHit={openHit}
      />
      <main className="flex min-w-0 flex-1 flex-col">
        <div className="min-h-0 flex-1">
          {showsConversation ? (
            <RoundActionsContext.Provider value={roundActions}>
              <Conversation
                sessionId={currentSessionId}
                configMap={configMap}
                endMarker={endMarker}
                followKey={followKey}
                onStopRun={stopRun}
                focus={focus}
              />
            </RoundActionsContext.Provider>
          ) : enabledModels.length === 0 ? (
            <SetupScreen onOpenConfig={openConfig} />
          ) : (
            <StartScreen models={enabledModels} />
          )}
        </div>
        <Composer
          onSend={sendMessage}
          onStop={stopAny}
          onRun={startRun}
          isStreaming={streamingRoundId !== null || runningRunId !== null}
          disabled={enabledModels.length === 0}
          extraControls={helpControl}
        />
      </main>
      {configDialogOpen && <ModelConfigDialog onClose={closeConfig} />}
      {isLeaderboardOpen && <LeaderboardDialog onClose={closeLeaderboard} />}
      <StorageWarning />
    </div>
  );
}
