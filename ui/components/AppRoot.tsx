import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { createSendFlow } from "../streaming/sendFlow";
import { createStreamEngine } from "../streaming/streamEngine";
import { useConfigStore } from "../stores/useConfigStore";
import { useSessionStore } from "../stores/useSessionStore";
import { Composer } from "./composer/Composer";
import { ModelConfigDialog } from "./config/ModelConfigDialog";
import { Conversation } from "./Conversation";
import { SetupScreen } from "./empty/SetupScreen";
import { StartScreen } from "./empty/StartScreen";
import { LeaderboardDialog } from "./leaderboard/LeaderboardDialog";
import { SessionSidebar } from "./sidebar/SessionSidebar";
import { StorageWarning } from "./StorageWarning";

/** The window: sidebar, conversation or empty screen, composer, and the model dialog. */
export function AppRoot() {
  const [configDialogOpen, setConfigDialogOpen] = useState(false);
  const [isLeaderboardOpen, setLeaderboardOpen] = useState(false);
  const [streamingRoundId, setStreamingRoundId] = useState<string | null>(null);
  const streamingRoundRef = useRef<string | null>(null);
  const isFirstStartChecked = useRef(false);
  const endMarker = useRef<HTMLDivElement>(null);

  // One engine and send flow for the life of the window.
  const [{ sendMessage, stopStreaming }] = useState(() =>
    createSendFlow({
      engine: createStreamEngine(),
      getStreamingRoundId: () => streamingRoundRef.current,
      setStreamingRoundId: (roundId) => {
        streamingRoundRef.current = roundId;
        setStreamingRoundId(roundId);
      },
    }),
  );

  const configs = useConfigStore((state) => state.configs);
  const enabledModels = useMemo(() => configs.filter((config) => config.enabled), [configs]);
  const configMap = useMemo(() => new Map(configs.map((config) => [config.id, config])), [configs]);

  const currentSessionId = useSessionStore((state) => state.currentSessionId);
  // -1 when the current id names no session.
  const roundCount = useSessionStore(
    (state) =>
      state.sessions.find((session) => session.id === state.currentSessionId)?.rounds.length ?? -1,
  );
  const showsConversation = currentSessionId !== null && roundCount > 0;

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
  const followKey = `${roundCount}:${streamingRoundId ?? ""}`;
  useEffect(() => {
    endMarker.current?.scrollIntoView({ behavior: "smooth", block: "end" });
  }, [followKey, showsConversation]);

  const openConfig = useCallback(() => setConfigDialogOpen(true), []);
  const closeConfig = useCallback(() => setConfigDialogOpen(false), []);
  const openLeaderboard = useCallback(() => setLeaderboardOpen(true), []);
  const closeLeaderboard = useCallback(() => setLeaderboardOpen(false), []);

  return (
    <div className="flex h-screen overflow-hidden bg-base text-primary">
      <SessionSidebar onOpenConfig={openConfig} onOpenLeaderboard={openLeaderboard} />
      <main className="flex min-w-0 flex-1 flex-col">
        <div className="min-h-0 flex-1">
          {showsConversation ? (
            <Conversation
              sessionId={currentSessionId}
              configMap={configMap}
              endMarker={endMarker}
              followKey={followKey}
            />
          ) : enabledModels.length === 0 ? (
            <SetupScreen onOpenConfig={openConfig} />
          ) : (
            <StartScreen models={enabledModels} />
          )}
        </div>
        <Composer
          onSend={sendMessage}
          onStop={stopStreaming}
          isStreaming={streamingRoundId !== null}
          disabled={enabledModels.length === 0}
        />
      </main>
      {configDialogOpen && <ModelConfigDialog onClose={closeConfig} />}
      {isLeaderboardOpen && <LeaderboardDialog onClose={closeLeaderboard} />}
      <StorageWarning />
    </div>
  );
}
