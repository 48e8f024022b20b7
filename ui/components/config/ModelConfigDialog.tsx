import { Plus } from "lucide-react";
import { useState } from "react";
import { DEFAULT_MODEL_CONFIG } from "../../stores/presets";
import { useConfigStore } from "../../stores/useConfigStore";
import type { NewModelConfig } from "../../stores/types";
import { DialogFrame } from "./DialogFrame";
import { FIELD_LABEL, TEXT_FIELD } from "./fieldStyles";
import { KeyFileCopySetting } from "./KeyFileCopySetting";
import { ModelConfigEditor } from "./ModelConfigEditor";
import { ModelRow } from "./ModelRow";
import { ModelSetsSection } from "./ModelSetsSection";
import { ModelTransferSection } from "./ModelTransferSection";
import { HistoryDataSection } from "./HistoryDataSection";
import { isHistoryWindow } from "../../stores/useSessionStore";

/** The modal list of models with its editor and the global system prompt. */
export function ModelConfigDialog({ onClose }: { onClose(): void }) {
  const configs = useConfigStore((state) => state.configs);
  const globalSystemPrompt = useConfigStore((state) => state.settings.globalSystemPrompt);
  const { addConfig, updateConfig, deleteConfig, toggleEnabled, updateSettings } =
    useConfigStore.getState();
  const [isAdding, setAdding] = useState(false);
  const [editingId, setEditingId] = useState<string | null>(null);

  const isEditorOpen = isAdding || editingId !== null;
  const edited = editingId === null ? undefined : configs.find((c) => c.id === editingId);
  const closeEditor = () => {
    setAdding(false);
    setEditingId(null);
  };

  function save(config: NewModelConfig) {
    if (editingId !== null) updateConfig(editingId, config);
    else addConfig(config);
    closeEditor();
  }

  return (
    <DialogFrame title="模型配置" onClose={onClose} width="max-w-2xl">
      <div className="min-h-0 flex-1 overflow-y-auto">
        {isEditorOpen && (
          <section className="border-b border-subtle p-5">
            <h3 className="mb-4 text-sm font-medium text-primary">
              {isAdding ? "添加模型" : "编辑模型"}
            </h3>
            <ModelConfigEditor<NewModelConfig>
              key={editingId ?? "new"}
              initial={edited ? withoutId(edited) : { ...DEFAULT_MODEL_CONFIG }}
              onSave={save}
              onCancel={closeEditor}
            />
          </section>
        )}

        <section className="p-5">
          <div className="mb-3 flex items-center justify-between">
            <h3 className="text-sm font-medium text-secondary">已配置模型</h3>
            {!isEditorOpen && (
              <button
                type="button"
                onClick={() => setAdding(true)}
                className="flex items-center gap-1.5 rounded-lg border border-accent/25 bg-accent/15 px-3 py-1.5 text-xs text-accent transition-colors hover:bg-accent/25"
              >
                <Plus size={13} />
                添加模型
              </button>
            )}
          </div>
          {configs.length === 0 ? (
            <p className="py-8 text-center text-sm text-muted">暂无配置，点击「添加模型」开始</p>
          ) : (
            <ul className="flex flex-col gap-2">
              {configs.map((config) => (
                <ModelRow
                  key={config.id}
                  config={config}
                  onToggle={toggleEnabled}
                  onEdit={(id) => {
                    setAdding(false);
                    setEditingId(id);
                  }}
                  onDelete={deleteConfig}
                />
              ))}
            </ul>
          )}
        </section>

        <ModelSetsSection />

        <ModelTransferSection />

        <section className="flex flex-col gap-3 border-t border-subtle p-5">
          <h3 className="text-sm font-medium text-secondary">全局设置</h3>
          <div>
            <label htmlFor="global-system-prompt" className={FIELD_LABEL}>
              全局 System Prompt
            </label>
            <textarea
              id="global-system-prompt"
              rows={3}
              placeholder="对所有模型生效，可被各模型单独配置覆盖"
              value={globalSystemPrompt}
              onChange={(e) => updateSettings({ globalSystemPrompt: e.target.value })}
              className={`${TEXT_FIELD} resize-none`}
            />
          </div>
          <KeyFileCopySetting />
        </section>
        {isHistoryWindow() && <HistoryDataSection />}
      </div>
    </DialogFrame>
  );
}

function withoutId(config: NewModelConfig & { id: string }): NewModelConfig {
  const { id: _id, ...rest } = config;
  return rest;
}
