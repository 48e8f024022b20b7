import { Repeat, Send, Settings2, Square } from "lucide-react";
import { memo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import type { RunOptions } from "../../stores/types";
import { useConfigStore } from "../../stores/useConfigStore";
import { ComposerModeBar } from "./ComposerModeBar";
import { COMPOSER_INPUT_ID } from "../shortcuts/shortcutList";
import { QuickSettingsPanel } from "./QuickSettingsPanel";
import { RunOptionsPanel } from "./RunOptionsPanel";
import { SystemPromptPreview } from "./SystemPromptPreview";

interface ComposerProps {
  onSend(text: string): void | Promise<void>;
  onStop(): void;
  /** Repeats the message per model as the options say; without it no run control shows. */
  onRun?(text: string, options: RunOptions): void | Promise<void>;
  isStreaming: boolean;
  disabled: boolean;
  /** Drawn beside the settings button (the shortcut help). */
  extraControls?: ReactNode;
}

const MAX_HEIGHT = 200;

/** The message bar: text box, send/stop button, quick settings and the system prompt preview. */
export const Composer = memo(function Composer({
  onSend,
  onStop,
  onRun,
  isStreaming,
  disabled,
  extraControls,
}: ComposerProps) {
  const [text, setText] = useState("");
  const [isPanelOpen, setPanelOpen] = useState(false);
  const [isRunPanelOpen, setRunPanelOpen] = useState(false);
  const box = useRef<HTMLTextAreaElement>(null);
  const globalSystemPrompt = useConfigStore((state) => state.settings.globalSystemPrompt);

  function fitHeight() {
    const el = box.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, MAX_HEIGHT)}px`;
  }

  function submit() {
    const message = text.trim();
    if (!message || isStreaming || disabled) return;
    void onSend(message);
    setText("");
    if (box.current) box.current.style.height = "auto";
  }

  function onKeyDown(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key === "Escape" && isStreaming) {
      event.preventDefault();
      onStop();
      return;
    }
    // Enter while an input method is composing confirms the composition, it does not send.
    if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    submit();
  }

  function startRun(options: RunOptions) {
    const message = text.trim();
    if (!message || isStreaming || disabled || onRun === undefined) return;
    void onRun(message, options);
    setText("");
    setRunPanelOpen(false);
    if (box.current) box.current.style.height = "auto";
  }

  const canSend = text.trim().length > 0 && !disabled;

  return (
    <div className="flex flex-col gap-2 border-t border-subtle bg-surface px-4 py-3">
      {isPanelOpen && <QuickSettingsPanel />}
      {isRunPanelOpen && onRun !== undefined && (
        <RunOptionsPanel canStart={canSend && !isStreaming} onStart={startRun} />
      )}
      {globalSystemPrompt !== "" && <SystemPromptPreview prompt={globalSystemPrompt} />}
      <ComposerModeBar />
      <div className="flex items-end gap-2">
        <button
          type="button"
          title="输入参数设置"
          aria-pressed={isPanelOpen}
          onClick={() => setPanelOpen((open) => !open)}
          className={`rounded-lg border p-2 transition-colors ${
            isPanelOpen
              ? "border-accent/40 bg-accent/10 text-accent"
              : "border-subtle text-muted hover:border-dim hover:text-secondary"
          }`}
        >
          <Settings2 size={16} />
        </button>
        {extraControls}
        <textarea
          ref={box}
          id={COMPOSER_INPUT_ID}
          aria-label="消息"
          rows={1}
          value={text}
          disabled={disabled}
          placeholder="输入消息… (Enter 发送，Shift+Enter 换行)"
          onChange={(event) => {
            setText(event.target.value);
            fitHeight();
          }}
          onKeyDown={onKeyDown}
          className="max-h-[200px] min-h-[42px] flex-1 resize-none rounded-xl border border-subtle bg-hover px-4 py-2.5 text-sm text-primary outline-none placeholder:text-muted focus:border-accent/40 focus:ring-1 focus:ring-accent/20 disabled:opacity-50"
        />
        {onRun !== undefined && (
          <button
            type="button"
            title="重复运行 ×N"
            aria-pressed={isRunPanelOpen}
            onClick={() => setRunPanelOpen((open) => !open)}
            className={`rounded-lg border p-2 transition-colors ${
              isRunPanelOpen
                ? "border-accent/40 bg-accent/10 text-accent"
                : "border-subtle text-muted hover:border-dim hover:text-secondary"
            }`}
          >
            <Repeat size={16} />
          </button>
        )}
        {isStreaming ? (
          <button
            type="button"
            title="停止生成"
            onClick={onStop}
            className="rounded-lg border border-danger/30 bg-danger/15 p-2 text-danger-text transition-colors hover:bg-danger/25"
          >
            <Square size={16} />
          </button>
        ) : (
          <button
            type="button"
            title="发送 (Enter)"
            disabled={!canSend}
            onClick={submit}
            className="rounded-lg border border-accent/30 bg-accent/20 p-2 text-accent transition-colors hover:bg-accent/30 disabled:cursor-not-allowed disabled:opacity-40"
          >
            <Send size={16} />
          </button>
        )}
      </div>
    </div>
  );
});
