import { memo, useMemo } from "react";
import { useConfigStore } from "../../stores/useConfigStore";
import type { ModelConfig, Round } from "../../stores/types";
import { rankResponses } from "./rankResponses";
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
  // The store replaces the list whenever one of its answers changes, and only then.
  const ranks = useMemo(
    () =>
      new Map(rankResponses(round.responses).map(({ response, rank }) => [response.llmId, rank])),
    [round.responses],
  );

  return (
    <section data-round-id={round.id} className="flex animate-fade-in flex-col gap-4">
      <UserBubble message={round.userMessage} timestamp={round.timestamp} />
      {/* Cards stay in the order the models were asked; each places itself by its rank. */}
      <div className={`grid gap-4 ${gridColumns(round.responses.length)}`}>
        {round.responses.map((response) => {
          const config = configMap.get(response.llmId);
          if (!config) return null; // the model was deleted after this round
          return (
            <ResponseCard
              key={response.llmId}
              config={config}
              response={response}
              rank={ranks.get(response.llmId) ?? 0}
              dotSize={dotSize}
            />
          );
        })}
      </div>
    </section>
  );
});
