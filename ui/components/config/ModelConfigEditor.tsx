import { Check, ChevronDown, Eye, EyeOff } from "lucide-react";
import { useState, type ReactNode } from "react";
import { PROVIDER_PRESETS } from "../../stores/presets";
import type { NewModelConfig } from "../../stores/types";
import { hasUnopenedApiKey, UNOPENED_KEY_TEXT } from "../../stores/useConfigStore";
import { ColorChoices } from "./ColorChoices";
import { FIELD_LABEL, TEXT_FIELD, TEXT_FIELD_INVALID } from "./fieldStyles";
import { IconPicker } from "./IconPicker";
import { ModelPriceFields } from "./ModelPriceFields";
import { ToggleSwitch } from "./ToggleSwitch";

interface ModelConfigEditorProps<Config extends NewModelConfig> {
  initial: Config;
  onSave(config: Config): void;
  onCancel(): void;
}

const OPENAI_BASE_URL = PROVIDER_PRESETS.find((p) => p.key === "openai")?.baseUrl ?? "";
const EXTRA_BODY_EXAMPLE = '{"chat_template_kwargs": {"enable_thinking": false}}';

function isBlank(text: string): boolean {
  return text.trim() === "";
}

function isInvalidJson(text: string): boolean {
  if (text === "") return false;
  try {
    JSON.parse(text);
    return false;
  } catch {
    return true;
  }
}

/** A number field's value; a stored value that is not a number shows as an empty field. */
function numberValue(value: number): number | string {
  return typeof value === "number" && Number.isFinite(value) ? value : "";
}

function Field({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div>
      <label className={FIELD_LABEL}>{label}</label>
      {children}
    </div>
  );
}

/**
 * The form of one model. It edits a working copy; nothing reaches the store before Save. The
 * dialog gives it a new key whenever another record is chosen, which starts it afresh.
 */
export function ModelConfigEditor<Config extends NewModelConfig>({
  initial,
  onSave,
  onCancel,
}: ModelConfigEditorProps<Config>) {
  const [draft, setDraft] = useState<Config>(initial);
  const [isIconGridOpen, setIconGridOpen] = useState(false);
  const [isKeyVisible, setKeyVisible] = useState(false);
  const [isAdvancedOpen, setAdvancedOpen] = useState(false);

  const change = (fields: Partial<NewModelConfig>) =>
    setDraft((current) => ({ ...current, ...fields }));
  const canSave = !isBlank(draft.name) && !isBlank(draft.baseUrl) && !isBlank(draft.model);
  const extraBodyInvalid = isInvalidJson(draft.extraBody);

  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-start gap-3">
        <IconPicker
          icon={draft.icon}
          color={draft.color}
          isOpen={isIconGridOpen}
          onToggle={() => setIconGridOpen((open) => !open)}
          onPick={(icon) => {
            change({ icon });
            setIconGridOpen(false);
          }}
        />
        <div className="flex min-w-0 flex-1 flex-col gap-2">
          <input
            aria-label="模型显示名称"
            placeholder="模型显示名称"
            value={draft.name}
            onChange={(e) => change({ name: e.target.value })}
            className={TEXT_FIELD}
          />
          <ColorChoices color={draft.color} onPick={(color) => change({ color })} />
        </div>
      </div>

      <Field label="快速选择提供商">
        <div className="flex flex-wrap gap-2">
          {PROVIDER_PRESETS.map((preset) => (
            <button
              key={preset.key}
              type="button"
              onClick={() => change({ baseUrl: preset.baseUrl, provider: preset.provider })}
              className="rounded-lg border border-subtle px-2.5 py-1 text-xs text-secondary transition-colors hover:border-dim hover:bg-hover hover:text-primary"
            >
              {preset.label}
            </button>
          ))}
        </div>
      </Field>

      <Field label="Base URL">
        <input
          type="url"
          aria-label="Base URL"
          placeholder={OPENAI_BASE_URL}
          value={draft.baseUrl}
          onChange={(e) => change({ baseUrl: e.target.value })}
          className={`${TEXT_FIELD} font-mono`}
        />
      </Field>

      <Field
        label={
          <>
            API Key<span className="ml-2 font-normal">(仅存储在本地)</span>
          </>
        }
      >
        <div className="relative">
          <input
            type={isKeyVisible ? "text" : "password"}
            aria-label="API Key"
            autoComplete="off"
            spellCheck={false}
            placeholder="sk-..."
            value={draft.apiKey}
            onChange={(e) => change({ apiKey: e.target.value })}
            className={`${TEXT_FIELD} pr-10 font-mono`}
          />
          <button
            type="button"
            aria-label={isKeyVisible ? "隐藏 API Key" : "显示 API Key"}
            onClick={() => setKeyVisible((visible) => !visible)}
            className="absolute top-1/2 right-2.5 -translate-y-1/2 text-muted transition-colors hover:text-secondary"
          >
            {isKeyVisible ? <EyeOff size={15} /> : <Eye size={15} />}
          </button>
        </div>
        {hasUnopenedApiKey(draft) && (
          <p role="alert" className="mt-1.5 text-xs text-danger-text">
            {UNOPENED_KEY_TEXT}
          </p>
        )}
      </Field>

      <Field label="Model ID">
        <input
          aria-label="Model ID"
          placeholder="gpt-4o / claude-sonnet-4-6 / deepseek-chat"
          value={draft.model}
          onChange={(e) => change({ model: e.target.value })}
          className={`${TEXT_FIELD} font-mono`}
        />
      </Field>

      <Field label="接口格式">
        <div className="flex gap-2">
          {(
            [
              ["openai", "OpenAI 兼容"],
              ["anthropic", "Anthropic 原生"],
            ] as const
          ).map(([provider, label]) => (
            <button
              key={provider}
              type="button"
              aria-pressed={draft.provider === provider}
              onClick={() => change({ provider })}
              className={`flex-1 rounded-lg border py-1.5 text-xs transition-colors ${
                draft.provider === provider
                  ? "border-accent/40 bg-accent/10 text-accent"
                  : "border-subtle text-secondary hover:border-dim hover:bg-hover"
              }`}
            >
              {label}
            </button>
          ))}
        </div>
      </Field>

      <div className="flex cursor-pointer items-center justify-between gap-4 rounded-lg border border-subtle bg-surface p-3 transition-colors hover:border-dim">
        <div>
          <p className="text-sm text-primary">通过代理转发请求</p>
          <p className="mt-0.5 text-xs text-muted">
            在浏览器中使用时，请求改由本机的 Velmora
            服务转发，避开浏览器的跨域（CORS）限制；桌面窗口里请求总由 Velmora 直接发出，无需开启。
          </p>
        </div>
        <ToggleSwitch
          size="large"
          isOn={draft.useProxy}
          label="通过代理转发请求"
          onToggle={() => change({ useProxy: !draft.useProxy })}
        />
      </div>

      {draft.provider !== "anthropic" && (
        <div className="flex cursor-pointer items-center justify-between gap-4 rounded-lg border border-subtle bg-surface p-3 transition-colors hover:border-dim">
          <div>
            <p className="text-sm text-primary">请求服务商的 token 统计</p>
            <p className="mt-0.5 text-xs text-muted">
              发送 stream_options.include_usage，显示服务商给出的准确 token
              数；个别兼容服务不接受此字段时请关闭。
            </p>
          </div>
          <ToggleSwitch
            size="large"
            isOn={draft.includeUsage !== false}
            label="请求服务商的 token 统计"
            onToggle={() => change({ includeUsage: draft.includeUsage === false })}
          />
        </div>
      )}

      <ModelPriceFields price={draft.price} onChange={(price) => change({ price })} />

      <button
        type="button"
        aria-expanded={isAdvancedOpen}
        onClick={() => setAdvancedOpen((open) => !open)}
        className="flex items-center gap-1 self-start text-xs text-muted transition-colors hover:text-secondary"
      >
        <ChevronDown
          size={13}
          className={`transition-transform ${isAdvancedOpen ? "" : "-rotate-90"}`}
        />
        高级设置
      </button>

      {isAdvancedOpen && (
        <div className="flex animate-slide-in flex-col gap-3">
          <div className="grid grid-cols-2 gap-3">
            <Field label="Temperature">
              <input
                type="number"
                aria-label="Temperature"
                min={0}
                max={2}
                step={0.1}
                value={numberValue(draft.temperature)}
                onChange={(e) => change({ temperature: parseFloat(e.target.value) })}
                className={`${TEXT_FIELD} font-mono`}
              />
            </Field>
            <Field label="Max Tokens">
              <input
                type="number"
                aria-label="Max Tokens"
                min={256}
                max={32768}
                step={256}
                value={numberValue(draft.maxTokens)}
                onChange={(e) => change({ maxTokens: parseInt(e.target.value, 10) })}
                className={`${TEXT_FIELD} font-mono`}
              />
            </Field>
          </div>
          <Field label="System Prompt（可选，覆盖全局）">
            <textarea
              rows={3}
              aria-label="System Prompt"
              placeholder="留空则使用全局 system prompt"
              value={draft.systemPrompt}
              onChange={(e) => change({ systemPrompt: e.target.value })}
              className={`${TEXT_FIELD} resize-none`}
            />
          </Field>
          <Field
            label={
              <>
                额外请求参数<span className="ml-2 font-normal">JSON，合并到请求 body</span>
              </>
            }
          >
            <textarea
              rows={3}
              aria-label="额外请求参数"
              aria-invalid={extraBodyInvalid}
              placeholder={EXTRA_BODY_EXAMPLE}
              value={draft.extraBody}
              onChange={(e) => change({ extraBody: e.target.value })}
              className={`${extraBodyInvalid ? TEXT_FIELD_INVALID : TEXT_FIELD} resize-none font-mono`}
            />
            {extraBodyInvalid && (
              <p className="mt-1 text-xs text-danger-text">JSON 格式不正确，保存时将被忽略</p>
            )}
          </Field>
        </div>
      )}

      <div className="mt-2 flex justify-end gap-2">
        <button
          type="button"
          onClick={onCancel}
          className="rounded-lg border border-subtle px-4 py-2 text-sm text-secondary transition-colors hover:bg-hover hover:text-primary"
        >
          取消
        </button>
        <button
          type="button"
          disabled={!canSave}
          onClick={() => onSave(draft)}
          className="flex items-center gap-1 rounded-lg border border-accent/30 bg-accent/20 px-4 py-2 text-sm text-accent transition-colors hover:bg-accent/30 disabled:cursor-not-allowed disabled:opacity-40"
        >
          <Check size={14} />
          保存
        </button>
      </div>
    </div>
  );
}
