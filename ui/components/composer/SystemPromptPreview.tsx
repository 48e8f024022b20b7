const PREVIEW_LENGTH = 80;

/** One line showing the start of the global system prompt. */
export function SystemPromptPreview({ prompt }: { prompt: string }) {
  const shown = prompt.length > PREVIEW_LENGTH ? `${prompt.slice(0, PREVIEW_LENGTH)}…` : prompt;
  return (
    <p className="truncate px-1 text-[11px] text-muted">
      System: <span className="text-secondary">{shown}</span>
    </p>
  );
}
