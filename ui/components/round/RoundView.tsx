import { memo, useMemo, useState } from "react";
import { useConfigStore } from "../../stores/useConfigStore";
import type { ModelConfig, Round } from "../../stores/types";
import { type RankedResponse, type RankKey, rankResponses } from "./rankResponses";
import { RankKeySwitch } from "./RankKeySwitch";
import { ResponseCard } from "./ResponseCard";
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

  return (
    <section data-round-id={round.id} className="flex animate-fade-in flex-col gap-4">
      <UserBubble message={round.userMessage} timestamp={round.timestamp} />
      {round.responses.length > 1 && (
        <div className="flex justify-end">
          <RankKeySwitch value={rankKey} onChange={setRankKey} />
        </div>
      )}
      {/* Cards stay in the order the models were asked; each places itself by its rank. */}
      <div className={`grid gap-4 ${gridColumns(round.responses.length)}`}>
        {round.responses.map((response) => {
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
            />
          );
        })}
      </div>
    </section>
  );
});
