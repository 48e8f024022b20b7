import { memo, useMemo, useRef, useState } from "react";
import { useConfigStore } from "../../stores/useConfigStore";
import { isRoundOver } from "../../stores/blindRounds";
import type { CardLayout, ModelConfig, Round } from "../../stores/types";
import { conversationFiles } from "../export/conversationFiles";
import { ExportMenu } from "../export/ExportMenu";
import { BlindVoteBar } from "./BlindVoteBar";
import { LayoutSwitch } from "./LayoutSwitch";
import type { RankKey } from "./rankResponses";
import { RankKeySwitch } from "./RankKeySwitch";
import { ResponseCard } from "./ResponseCard";
import { useBlindCards } from "./useBlindCards";
import { useFocusedCard } from "./useFocusedCard";
import { useSteadyRanks } from "./useSteadyRanks";
import { UserBubble } from "./UserBubble";

interface RoundViewProps {
  round: Round;
  configMap: ReadonlyMap<string, ModelConfig>;
  /** The session of the round; with it the cards offer their own controls. */
  sessionId?: string;
  /** The newest round of its session: its answers may be chosen to carry the conversation on. */
  isLast?: boolean;
}

function gridColumns(responseCount: number, layout: CardLayout): string {
  if (responseCount <= 1 || layout === "column") return "grid-cols-1";
  if (responseCount === 2) return "grid-cols-1 md:grid-cols-2";
  return "grid-cols-1 md:grid-cols-2 xl:grid-cols-3";
}

/** One message and its answers, ranked by speed, fastest first. */
export const RoundView = memo(function RoundView({
  round,
  configMap,
  sessionId,
  isLast = false,
}: RoundViewProps) {
  const dotSize = useConfigStore((state) => state.settings.dotSize);
  const [rankKey, setRankKey] = useState<RankKey>("overall");
  const layout = useConfigStore((state) => state.settings.cardLayout ?? "grid");
  const section = useRef<HTMLElement>(null);
  const [focusedLlmId, toggleFocus] = useFocusedCard(section);
  const ranks = useSteadyRanks(round.responses, rankKey);
  const blindCards = useBlindCards(round);
  // A blind round lists its answers by letter, so not even the page's order follows the models.
  const responses = useMemo(
    () =>
      blindCards === null
        ? round.responses
        : round.responses
            .slice()
            .sort(
              (a, b) =>
                (blindCards.get(a.llmId)?.index ?? 0) - (blindCards.get(b.llmId)?.index ?? 0),
            ),
    [round.responses, blindCards],
  );
  const showsRankKeys =
    round.responses.length > 1 &&
    !(blindCards !== null && [...blindCards.values()].some((c) => c.isHidden && c.hidesSpeed));

  return (
    <section ref={section} data-round-id={round.id} className="flex animate-fade-in flex-col gap-4">
      <UserBubble message={round.userMessage} timestamp={round.timestamp} />
      {(round.responses.length > 1 || sessionId !== undefined) && (
        <div data-round-header className="-mb-2 flex items-center justify-end gap-2">
          {showsRankKeys && <RankKeySwitch value={rankKey} onChange={setRankKey} />}
          {sessionId !== undefined && round.responses.length > 1 && <LayoutSwitch />}
          {sessionId !== undefined && (
            <ExportMenu label="导出本轮" files={() => conversationFiles(sessionId, round.id)} />
          )}
        </div>
      )}
      {/* Cards stay in the order the models were asked; each places itself by its rank. */}
      <div
        data-card-grid
        // While one card spans the row, the others close up around it instead of leaving holes.
        className={`grid scroll-mt-4 gap-4 ${gridColumns(round.responses.length, layout)} ${
          focusedLlmId !== null ? "grid-flow-row-dense" : ""
        }`}
      >
        {responses.map((response) => {
          const config = configMap.get(response.llmId);
          if (!config) return null; // the model was deleted after this round
          const ranked = ranks.get(response.llmId);
          return (
            <ResponseCard
              key={response.llmId}
              config={config}
              response={response}
              rank={ranked?.rank ?? 0}
              isProvisional={ranked?.isProvisional ?? false}
              hasMedal={ranked?.hasMedal ?? true}
              dotSize={dotSize}
              sessionId={sessionId}
              roundId={round.id}
              isFocused={focusedLlmId === response.llmId}
              onToggleFocus={toggleFocus}
              canChoose={isLast}
              isChosen={round.chosenLlmId === response.llmId}
              blind={blindCards?.get(response.llmId)}
            />
          );
        })}
      </div>
      {blindCards !== null && isRoundOver(round) && (
        <BlindVoteBar
          round={round}
          letterCount={responses.length}
          llmIdAt={responses.map((r) => r.llmId)}
        />
      )}
    </section>
  );
});
