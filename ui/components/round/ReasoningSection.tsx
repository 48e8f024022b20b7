import { CollapsibleSection } from "./CollapsibleSection";
import { formatDuration } from "./formatMetrics";

interface ReasoningSectionProps {
  reasoning: string;
  thinkingTime: number | undefined;
  hasAnswer: boolean;
}

/**
 * The model's reasoning, apart from its answer. Open while the model only thinks; folded once
 * the answer starts (and for a stored answer), unless the user opens it again.
 */
export function ReasoningSection({ reasoning, thinkingTime, hasAnswer }: ReasoningSectionProps) {
  return (
    <CollapsibleSection
      // A new key when the answer starts folds the section; later toggles are the user's.
      key={hasAnswer ? "answering" : "thinking"}
      defaultOpen={!hasAnswer}
      className="border-b border-subtle px-4 py-3"
      title={
        <span>
          思考过程
          <span className="ml-2 font-normal text-muted">
            {reasoning.length} 字
            {typeof thinkingTime === "number" && thinkingTime > 0
              ? ` · ${formatDuration(thinkingTime)}`
              : ""}
          </span>
        </span>
      }
    >
      <div className="max-h-[240px] overflow-y-auto font-sans text-xs leading-relaxed whitespace-pre-wrap text-muted">
        {reasoning}
      </div>
    </CollapsibleSection>
  );
}
