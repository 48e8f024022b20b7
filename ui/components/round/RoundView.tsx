import { memo, useMemo, useState } from "react";
import { useConfigStore } from "../../stores/useConfigStore";
import { isRoundOver } from "../../stores/blindRounds";
import type { ModelConfig, Round } from "../../stores/types";
import { BlindVoteBar } from "./BlindVoteBar";
import { type RankedResponse, type RankKey, rankResponses } from "./rankResponses";
import { RankKeySwitch } from "./RankKeySwitch";
import { ResponseCard } from "./ResponseCard";
import { useBlindCards } from "./useBlindCards";
import { UserBubble } from "./UserBubble";

interface RoundViewProps {
  round: Round;
  configMap: ReadonlyMap<string, ModelConfig>;
}

function gridColumns(responseCount: number): string {
  if (responseCount <= 1) return "grid-cols-1";
  if (responseCount === 2) return "grid-cols-1 md:grid-cols-2";
  return "grid-cols-1 md:grid-cols-2 xl:grid-cols-3";
}

/** One message and its answers, ranked by speed, fastest first. */
export const RoundView = memo(function RoundView({ round, configMap }: RoundViewProps) {
  const dotSize = useConfigStore((state) => state.settings.dotSize);
  const [rankKey, setRankKey] = useState<RankKey>("overall");
  // The store replaces the list whenever one of its answers changes, and only then.
  const ranks = useMemo(
    () =>
      new Map<string, RankedResponse>(
        rankResponses(round.responses, rankKey).map((entry) => [entry.response.llmId, entry]),
      ),
    [round.responses, rankKey],
  );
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
    <section data-round-id={round.id} className="flex animate-fade-in flex-col gap-4">
      <UserBubble message={round.userMessage} timestamp={round.timestamp} />
      {showsRankKeys && (
        <div className="flex justify-end">
          <RankKeySwitch value={rankKey} onChange={setRankKey} />
        </div>
      )}
      {/* Cards stay in the order the models were asked; each places itself by its rank. */}
      <div className={`grid gap-4 ${gridColumns(round.responses.length)}`}>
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
