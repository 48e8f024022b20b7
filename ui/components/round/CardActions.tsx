import { Check, Copy, Maximize2, Minimize2, RotateCcw, Square } from "lucide-react";
import type { ReactNode } from "react";
import type { ModelResponse } from "../../stores/types";
import { useCopyConfirmation } from "../hooks/useCopyConfirmation";
import { useRoundActions } from "./roundActions";

interface CardActionsProps {
  roundId: string;
  response: ModelResponse;
  modelName: string;
  isFocused: boolean;
  onToggleFocus(): void;
}

function IconButton({
  label,
  hint = label,
  onClick,
  tone = "plain",
  pressed,
  children,
}: {
  label: string;
  /** The tooltip, when it says more than the name. */
  hint?: string;
  onClick(): void;
  tone?: "plain" | "danger";
  pressed?: boolean;
  children: ReactNode;
}) {
  const colours =
    tone === "danger"
      ? "text-danger-text hover:bg-danger/15"
      : "text-secondary hover:bg-hover hover:text-primary";
  return (
    <button
      type="button"
      title={hint}
      aria-label={label}
      aria-pressed={pressed}
      onClick={onClick}
      className={`flex size-6 items-center justify-center rounded-md transition-colors ${colours}`}
    >
      {children}
    </button>
  );
}

/** The card's own controls: stop or retry this model, copy its answer, read it large. */
export function CardActions({
  roundId,
  response,
  modelName,
  isFocused,
  onToggleFocus,
}: CardActionsProps) {
  const { stopResponse, retryResponse } = useRoundActions();
  const { copied, copy } = useCopyConfirmation();
  const isRunning = response.status === "pending" || response.status === "streaming";
  return (
    <div className="flex items-center gap-0.5" role="group" aria-label={`${modelName} 的操作`}>
      {isRunning ? (
        <IconButton
          label="停止此模型"
          tone="danger"
          onClick={() => stopResponse(roundId, response.llmId)}
        >
          <Square size={12} />
        </IconButton>
      ) : (
        <IconButton
          label="重试"
          hint="重试：再次请求此模型，新回答替换当前回答（旧回答不保留）"
          onClick={() => retryResponse(roundId, response.llmId)}
        >
          <RotateCcw size={13} />
        </IconButton>
      )}
      {response.content !== "" && (
        <IconButton
          label={copied ? "已复制" : "复制回答"}
          hint={copied ? "已复制" : "复制回答（Markdown 原文）"}
          onClick={() => void copy(response.content)}
        >
          {copied ? <Check size={13} className="text-speed-fast" /> : <Copy size={13} />}
        </IconButton>
      )}
      <IconButton
        label={isFocused ? "退出放大" : "放大阅读"}
        hint={isFocused ? "退出放大 (Esc)" : "放大阅读：占满整行"}
        pressed={isFocused}
        onClick={onToggleFocus}
      >
        {isFocused ? <Minimize2 size={13} /> : <Maximize2 size={13} />}
      </IconButton>
    </div>
  );
}
