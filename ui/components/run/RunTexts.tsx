import type { BenchRun, ModelConfig } from "../../stores/types";

/** The answers of the run's first repetition, folded away: the run is for figures. */
export function RunTexts({
  run,
  configMap,
}: {
  run: BenchRun;
  configMap: ReadonlyMap<string, ModelConfig>;
}) {
  const names = new Map(run.models.map((m) => [m.llmId, m.name]));
  return (
    <details className="rounded-lg border border-subtle bg-surface px-3 py-2 text-xs">
      <summary className="cursor-pointer text-secondary">第一次的回答</summary>
      <div className="mt-2 flex flex-col gap-3">
        {run.texts.map((text) => (
          <div key={text.llmId}>
            <div className="mb-1 text-secondary">
              {configMap.get(text.llmId)?.icon} {names.get(text.llmId)}
            </div>
            <p className="break-words whitespace-pre-wrap text-primary">{text.content}</p>
          </div>
        ))}
      </div>
    </details>
  );
}
