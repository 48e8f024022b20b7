import { memo, type Ref } from "react";
import { useSessionStore } from "../stores/useSessionStore";
import type { ModelConfig, Round } from "../stores/types";
import { useFrameCoalescedState } from "./hooks/useFrameCoalescedState";
import { RoundView } from "./round/RoundView";

const NO_ROUNDS: readonly Round[] = [];

// Rounds before the last two skip style, layout and paint while off screen (the browser keeps
// their last measured height); a long conversation then costs each frame no more than a short one.
const RECENT_ROUNDS = 2;
const OFFSCREEN_SKIPPABLE = "[content-visibility:auto] [contain-intrinsic-size:auto_1000px]";

interface ConversationProps {
  sessionId: string;
  configMap: ReadonlyMap<string, ModelConfig>;
  endMarker: Ref<HTMLDivElement>;
}

/**
 * The rounds of one session, oldest first. Streamed text changes the store hundreds of times a
 * second; this view redraws at most once per frame, and only rounds whose record changed.
 */
export const Conversation = memo(function Conversation({
  sessionId,
  configMap,
  endMarker,
}: ConversationProps) {
  const { sessions } = useFrameCoalescedState(useSessionStore);
  const rounds = sessions.find((session) => session.id === sessionId)?.rounds ?? NO_ROUNDS;
  return (
    <div data-testid="conversation" className="h-full overflow-y-auto p-4">
      <div className="flex flex-col gap-8">
        {rounds.map((round, index) => (
          <div
            key={round.id}
            className={index < rounds.length - RECENT_ROUNDS ? OFFSCREEN_SKIPPABLE : undefined}
          >
            <RoundView round={round} configMap={configMap} />
          </div>
        ))}
      </div>
      <div ref={endMarker} />
    </div>
  );
});
