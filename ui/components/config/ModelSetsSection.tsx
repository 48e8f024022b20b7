import { Save, Trash2 } from "lucide-react";
import { useState } from "react";
import { existingCount } from "../../stores/modelSets";
import { useConfigStore } from "../../stores/useConfigStore";
import { TEXT_FIELD } from "./fieldStyles";

const SMALL_BUTTON =
  "flex items-center gap-1 rounded-lg border border-subtle px-2 py-1 text-xs text-secondary transition-colors hover:border-dim hover:text-primary disabled:cursor-not-allowed disabled:opacity-40";

/** The saved model sets: save the enabled models as one, rename, save again, delete. */
export function ModelSetsSection() {
  const configs = useConfigStore((state) => state.configs);
  const modelSets = useConfigStore((state) => state.modelSets) ?? [];
  const { saveModelSet, renameModelSet, resaveModelSet, deleteModelSet } =
    useConfigStore.getState();
  const [newName, setNewName] = useState("");
  const enabledCount = configs.filter((c) => c.enabled).length;
  const canSave = newName.trim() !== "" && enabledCount > 0;

  function saveNew() {
    if (!canSave) return;
    saveModelSet(newName.trim());
    setNewName("");
  }

  return (
    <section className="flex flex-col gap-3 border-t border-subtle p-5">
      <h3 className="text-sm font-medium text-secondary">模型组</h3>
      {modelSets.length > 0 && (
        <ul className="flex flex-col gap-2">
          {modelSets.map((set) => (
            <li key={set.id} data-set-id={set.id} className="flex items-center gap-2">
              <input
                aria-label="模型组名称"
                value={set.name}
                onChange={(e) => renameModelSet(set.id, e.target.value)}
                className={`${TEXT_FIELD} flex-1`}
              />
              <span className="shrink-0 text-xs text-muted">
                {existingCount(configs, set)} 个模型
              </span>
              <button
                type="button"
                title="用当前启用的模型覆盖"
                disabled={enabledCount === 0}
                onClick={() => resaveModelSet(set.id)}
                className={SMALL_BUTTON}
              >
                <Save size={12} />
                覆盖
              </button>
              <button
                type="button"
                title="删除模型组"
                onClick={() => deleteModelSet(set.id)}
                className={`${SMALL_BUTTON} hover:text-danger-text`}
              >
                <Trash2 size={12} />
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="flex items-center gap-2">
        <input
          aria-label="新模型组名称"
          placeholder={`将已启用的 ${enabledCount} 个模型存为模型组，如「快速」`}
          value={newName}
          onChange={(e) => setNewName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) saveNew();
          }}
          className={`${TEXT_FIELD} flex-1`}
        />
        <button type="button" disabled={!canSave} onClick={saveNew} className={SMALL_BUTTON}>
          存为模型组
        </button>
      </div>
    </section>
  );
}
