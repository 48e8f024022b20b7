import { CornerDownRight } from "lucide-react";
import { useSessionStore } from "../../stores/useSessionStore";

interface ChoiceFooterProps {
  sessionId: string;
  roundId: string;
  llmId: string;
  isChosen: boolean;
  /** Whether the user may choose (or un-choose) here: the newest round, an answer with text. */
  canChoose: boolean;
}

/**
 * "以此继续": the answer the next round carries on as the assistant's turn. The chosen card says
 * so; choosing it again goes back to the default (the first completed answer).
 */
export function ChoiceFooter({
  sessionId,
  roundId,
  llmId,
  isChosen,
  canChoose,
}: ChoiceFooterProps) {
  const chooseResponse = useSessionStore((state) => state.chooseResponse);
  if (!canChoose && !isChosen) return null;
  return (
    <div className="flex items-center justify-end gap-2 border-t border-subtle px-4 py-2">
      {isChosen && (
        <span className="mr-auto flex items-center gap-1 text-[11px] text-accent">
          <CornerDownRight size={12} />
          下一轮以此回答继续
        </span>
      )}
      {canChoose && (
        <button
          type="button"
          aria-pressed={isChosen}
          title={isChosen ? "取消选用，改回默认（第一个完整回答）" : "下一轮对话以这个回答作为上文"}
          onClick={() => chooseResponse(sessionId, roundId, isChosen ? null : llmId)}
          className={`rounded-md border px-2 py-0.5 text-xs transition-colors ${
            isChosen
              ? "border-accent/50 bg-accent/20 text-accent hover:bg-accent/30"
              : "border-dim text-secondary hover:border-accent/40 hover:text-primary"
          }`}
        >
          {isChosen ? "已选用" : "以此继续"}
        </button>
      )}
    </div>
  );
}
