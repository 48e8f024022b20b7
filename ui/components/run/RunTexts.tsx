import type { BenchRun, ModelConfig, RunText } from "../../stores/types";

/** The kept answers by repetition, in the order they came. */
function byRepetition(texts: readonly RunText[]): Array<[number | undefined, RunText[]]> {
  const groups = new Map<number | undefined, RunText[]>();
  for (const text of texts) {
    const group = groups.get(text.repetition);
    if (group === undefined) groups.set(text.repetition, [text]);
    else group.push(text);
  }
  return [...groups];
}

/**
 * The answers the run kept (the first repetition's, or every one's), folded away: the run is for
 * figures.
 */
export function RunTexts({
  run,
  configMap,
}: {
  run: BenchRun;
  configMap: ReadonlyMap<string, ModelConfig>;
}) {
  const names = new Map(run.models.map((m) => [m.llmId, m.name]));
  const groups = byRepetition(run.texts);
  const isAll = run.options.keepAllTexts === true;
  return (
    <details className="rounded-lg border border-subtle bg-surface px-3 py-2 text-xs">
      <summary className="cursor-pointer text-secondary">
        {isAll ? "每次的回答" : "第一次的回答"}
      </summary>
      <div className="mt-2 flex flex-col gap-3">
        {groups.map(([repetition, texts]) => (
          <div
            key={String(repetition)}
            data-repetition={repetition}
            className="flex flex-col gap-2"
          >
            {isAll && repetition !== undefined && (
              <div className="text-muted">{repetition === 0 ? "预热" : `第 ${repetition} 次`}</div>
            )}
            {texts.map((text) => (
              <div key={text.llmId}>
                <div className="mb-1 text-secondary">
                  {configMap.get(text.llmId)?.icon} {names.get(text.llmId)}
                </div>
                <p className="break-words whitespace-pre-wrap text-primary">{text.content}</p>
              </div>
            ))}
          </div>
        ))}
      </div>
    </details>
  );
}
