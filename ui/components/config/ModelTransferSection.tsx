import { Download, Upload } from "lucide-react";
import { useRef, useState } from "react";
import { useConfigStore } from "../../stores/useConfigStore";
import { saveTextFile } from "../files/saveTextFile";
import { exportFileName, exportModels, MAX_IMPORT_BYTES, readModelFile } from "./modelTransfer";

const SMALL_BUTTON =
  "flex items-center gap-1 rounded-lg border border-subtle px-2 py-1 text-xs text-secondary transition-colors hover:border-dim hover:text-primary disabled:cursor-not-allowed disabled:opacity-40";

interface Outcome {
  tone: "ok" | "error";
  summary: string;
  /** Entries left out or cut, one line each. */
  details: string[];
}

/**
 * Export of every model and model set as a file without keys, and import of such a file: the
 * models are added with new ids and no key, the sets come along (renamed where a name is taken),
 * and whatever is left out is listed with its reason. The export is saved as a file: through the
 * host's save dialog in the window, as a download in browser mode.
 */
export function ModelTransferSection() {
  const configs = useConfigStore((state) => state.configs);
  const input = useRef<HTMLInputElement>(null);
  const [outcome, setOutcome] = useState<Outcome | null>(null);

  async function exportAll() {
    const { configs: all, modelSets = [] } = useConfigStore.getState();
    const { text, removed } = exportModels(all, modelSets);
    const details = removed.map((what) => `已去掉${what}`);
    const count = `${all.length} 个模型`;
    try {
      const saved = await saveTextFile(exportFileName(), text, "application/json");
      if (saved === null) return; // the user closed the save dialog
      setOutcome({ tone: "ok", summary: `已导出 ${count}（不含密钥）。`, details });
    } catch (reason) {
      setOutcome({ tone: "error", summary: `导出失败：${String(reason)}`, details: [] });
    }
  }

  async function importFile(file: File) {
    if (file.size > MAX_IMPORT_BYTES) {
      setOutcome({ tone: "error", summary: "导入失败：文件过大（超过 1 MB）。", details: [] });
      return;
    }
    const state = useConfigStore.getState();
    const result = readModelFile(
      await file.text(),
      (state.modelSets ?? []).map((s) => s.name),
    );
    if (!result.ok) {
      setOutcome({ tone: "error", summary: `导入失败：${result.error}`, details: [] });
      return;
    }
    const { models, sets, skipped } = result.plan;
    const ids = models.map((model) => state.addConfig(model));
    for (const set of sets) {
      state.addModelSet(
        set.name,
        set.models.map((i) => ids[i]),
      );
    }
    const renamed = sets.flatMap((s) =>
      s.renamedFrom === undefined ? [] : [`模型组「${s.renamedFrom}」已存在，导入为「${s.name}」`],
    );
    const setText = sets.length > 0 ? `、${sets.length} 个模型组` : "";
    const keyText = models.length > 0 ? "，请为导入的模型填写 API Key" : "";
    setOutcome({
      tone: models.length > 0 ? "ok" : "error",
      summary: `已导入 ${models.length} 个模型${setText}${keyText}。${
        skipped.length > 0 ? `跳过 ${skipped.length} 项：` : ""
      }`,
      details: [...skipped, ...renamed],
    });
  }

  return (
    <section className="flex flex-col gap-3 border-t border-subtle p-5">
      <div className="flex items-center justify-between gap-2">
        <h3 className="text-sm font-medium text-secondary">导入与导出</h3>
        <div className="flex items-center gap-2">
          <button
            type="button"
            disabled={configs.length === 0}
            onClick={() => void exportAll()}
            title="导出全部模型和模型组，不含密钥"
            className={SMALL_BUTTON}
          >
            <Download size={12} />
            导出配置
          </button>
          <button
            type="button"
            onClick={() => input.current?.click()}
            title="从导出的 .json 文件添加模型和模型组"
            className={SMALL_BUTTON}
          >
            <Upload size={12} />
            导入配置
          </button>
          <input
            ref={input}
            type="file"
            accept=".json,application/json"
            aria-label="选择要导入的模型配置文件"
            className="hidden"
            onChange={(e) => {
              const file = e.target.files?.[0];
              e.target.value = ""; // the same file may be chosen again
              if (file !== undefined) void importFile(file);
            }}
          />
        </div>
      </div>
      <p className="text-xs text-muted">
        导出的文件不含 API Key、编号，以及额外参数和地址中像密钥的内容，可以分享给同事。
      </p>
      {outcome !== null && (
        <div
          role="status"
          className={`rounded-lg border px-3 py-2 text-xs ${
            outcome.tone === "ok"
              ? "border-subtle bg-hover text-secondary"
              : "border-danger/20 bg-danger/10 text-danger-text"
          }`}
        >
          <p>{outcome.summary}</p>
          {outcome.details.length > 0 && (
            <ul className="mt-1 list-disc pl-4">
              {outcome.details.map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
          )}
        </div>
      )}
    </section>
  );
}
