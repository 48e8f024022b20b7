import { memo, Suspense, use, useState } from "react";
import { loadedMarkdown, loadMarkdown } from "./markdownLoader";
import { useQueuedText } from "./useQueuedText";
import { WaitingIndicator } from "./WaitingIndicator";

interface MarkdownAnswerProps {
  content: string;
  isStreaming: boolean;
}

/** The answer of one model: waiting dots, rendered Markdown (with a caret while live), or a note. */
export const MarkdownAnswer = memo(function MarkdownAnswer({
  content,
  isStreaming,
}: MarkdownAnswerProps) {
  if (content) return <RenderedAnswer content={content} isStreaming={isStreaming} />;
  if (isStreaming) return <WaitingIndicator />;
  return <p className="text-sm text-muted italic">暂无内容</p>;
});

function RenderedAnswer({ content, isStreaming }: MarkdownAnswerProps) {
  // New text is drawn in the answer's turn (see drawQueue), not in the redraw that brought it.
  const shown = useQueuedText(content);
  // Only an answer that grows is worth cutting into blocks; a finished one is rendered in one go.
  const [isGrowing] = useState(isStreaming);
  return (
    <div className="markdown-answer text-sm leading-relaxed">
      <Suspense fallback={<WaitingIndicator />}>
        <LoadedMarkdownText text={shown} isGrowing={isGrowing} />
      </Suspense>
      {/* The caret stays until the last text is drawn too. */}
      {(isStreaming || shown !== content) && (
        <span
          data-testid="stream-caret"
          className="ml-0.5 inline-block h-4 w-2 animate-pulse rounded-[0.125rem] bg-accent/70 align-bottom"
        />
      )}
    </div>
  );
}

/** Waits for the Markdown chunk only in the rare case it has not arrived yet. */
function LoadedMarkdownText({ text, isGrowing }: { text: string; isGrowing: boolean }) {
  const { MarkdownText } = loadedMarkdown() ?? use(loadMarkdown());
  return <MarkdownText text={text} isGrowing={isGrowing} />;
}
