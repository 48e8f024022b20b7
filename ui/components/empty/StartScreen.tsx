import type { ModelConfig } from "../../stores/types";
import { useConfigStore } from "../../stores/useConfigStore";
import { EMPTY_HEADING, EMPTY_HINT, EmptyScreen } from "./EmptyScreen";
import { ModelChip } from "./ModelChip";

/** Shown in an empty session once at least one model is enabled. */
export function StartScreen({ models }: { models: readonly ModelConfig[] }) {
  const isBlind = useConfigStore((state) => state.settings.isBlindMode === true);
  return (
    <EmptyScreen>
      <span className="text-4xl">{"\u26a1\ufe0f"}</span>
      <h2 className={EMPTY_HEADING}>开始对话</h2>
      <p className={EMPTY_HINT}>
        已启用 {models.length} 个模型。输入消息，同时测试所有模型的速度与质量。
      </p>
      {isBlind ? (
        <p className={EMPTY_HINT}>
          盲测已开启：回答以「模型 A」「模型 B」… 显示，投票或揭晓后才显示名称。
        </p>
      ) : (
        <div className="flex flex-wrap justify-center gap-2">
          {models.map((model) => (
            <ModelChip key={model.id} model={model} />
          ))}
        </div>
      )}
    </EmptyScreen>
  );
}
