import { EMPTY_HEADING, EMPTY_HINT, EmptyScreen } from "./EmptyScreen";

/** Shown while no model is enabled. */
export function SetupScreen({ onOpenConfig }: { onOpenConfig(): void }) {
  return (
    <EmptyScreen>
      <span className="text-4xl">⚙️</span>
      <h2 className={EMPTY_HEADING}>先配置模型</h2>
      <p className={EMPTY_HINT}>点击左侧「模型配置」添加至少一个 LLM，然后即可开始对话</p>
      <button
        type="button"
        onClick={onOpenConfig}
        className="rounded-lg border border-accent/30 bg-accent/20 px-4 py-2 text-sm text-accent transition-colors hover:bg-accent/30"
      >
        打开模型配置
      </button>
    </EmptyScreen>
  );
}
