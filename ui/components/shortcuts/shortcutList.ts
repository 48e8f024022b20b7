/** The keyboard shortcuts, as the help popover lists them. */
export const SHORTCUTS: ReadonlyArray<{ keys: string; action: string }> = [
  { keys: "Enter", action: "发送消息" },
  { keys: "Shift+Enter", action: "换行" },
  { keys: "Esc", action: "在输入框中：停止整轮生成；其他位置：退出放大的卡片" },
  { keys: "Ctrl+K", action: "聚焦输入框" },
  { keys: "Ctrl+N", action: "新建对话" },
  { keys: "Ctrl+,", action: "打开模型配置" },
  { keys: "Ctrl+/", action: "显示或隐藏快捷键帮助" },
];

/** The composer's text box, which Ctrl+K and a new session put the cursor into. */
export const COMPOSER_INPUT_ID = "composer-input";

export function focusComposer(): void {
  const box = document.getElementById(COMPOSER_INPUT_ID);
  if (box instanceof HTMLTextAreaElement && !box.disabled) box.focus();
}
