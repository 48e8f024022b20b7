import { Pen, Trash2 } from "lucide-react";
import type { ModelConfig } from "../../stores/types";
import { hasUnopenedApiKey, UNOPENED_KEY_TEXT } from "../../stores/useConfigStore";
import { ToggleSwitch } from "./ToggleSwitch";
import { emojiIcon } from "../emojiIcon";

interface ModelRowProps {
  config: ModelConfig;
  onToggle(id: string): void;
  onEdit(id: string): void;
  onDelete(id: string): void;
}

/** One configured model in the dialog's list. */
export function ModelRow({ config, onToggle, onEdit, onDelete }: ModelRowProps) {
  return (
    <li
      data-model-id={config.id}
      className={`flex items-center gap-3 rounded-xl border border-subtle bg-surface p-3 ${
        config.enabled ? "" : "opacity-50"
      }`}
    >
      <span
        className="flex size-9 shrink-0 items-center justify-center rounded-lg text-lg"
        style={{ backgroundColor: `${config.color}22` }}
      >
        {emojiIcon(config.icon)}
      </span>
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="truncate text-sm font-medium text-primary">{config.name}</span>
        <span className="truncate font-mono text-xs text-muted">{config.model}</span>
        {hasUnopenedApiKey(config) && (
          <span className="truncate text-xs text-danger-text">{UNOPENED_KEY_TEXT}</span>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-2">
        <ToggleSwitch
          size="small"
          isOn={config.enabled}
          title={config.enabled ? "点击禁用" : "点击启用"}
          onToggle={() => onToggle(config.id)}
        />
        <button
          type="button"
          title="编辑"
          onClick={() => onEdit(config.id)}
          className="rounded-lg p-1.5 text-muted transition-colors hover:bg-hover hover:text-primary"
        >
          <Pen size={13} />
        </button>
        <button
          type="button"
          title="删除"
          onClick={() => onDelete(config.id)}
          className="rounded-lg p-1.5 text-muted transition-colors hover:bg-danger/10 hover:text-danger-text"
        >
          <Trash2 size={13} />
        </button>
      </div>
    </li>
  );
}
