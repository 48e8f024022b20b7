import { memo, Suspense, use, useContext, useRef, useState } from "react";
import { StoredAnswersDeferred } from "./storedAnswersDeferred";
import { loadedMarkdown, loadMarkdown } from "./markdownLoader";
import { withOpenMathAsSource } from "./openMath";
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
  const box = useRef<HTMLDivElement>(null);
  // A stored answer shown as its conversation opens is drawn in its turn too (see drawQueue).
  const isDeferredAtOpening = useContext(StoredAnswersDeferred);
  const [isFirstDrawDeferred] = useState(!isStreaming && isDeferredAtOpening);
  // New text is drawn in the answer's turn, not in the redraw that brought it.
  const shown = useQueuedText(content, isFirstDrawDeferred, () => isOnScreen(box.current));
  // Only an answer that grows is worth cutting into blocks; a finished one is rendered in one go.
  const [isGrowing] = useState(isStreaming);
  if (shown === null) {
    // As tall as the answer's box can be: drawing it can only make the card shorter, and a
    // conversation kept at its end stays there.
    return <div ref={box} data-testid="answer-awaiting-draw" className="h-[480px]" />;
  }
  return (
    <div
      ref={box}
      data-grown={isGrowing ? "" : undefined}
      className="markdown-answer text-sm leading-relaxed"
    >
      <Suspense fallback={<WaitingIndicator />}>
        <LoadedMarkdownText
          text={isStreaming ? withOpenMathAsSource(shown) : shown}
          isGrowing={isGrowing}
          isFinal={!isStreaming && shown === content}
        />
      </Suspense>
      {/* The caret stays until the last text is drawn too. */}
      {(isStreaming || shown !== content) && (
        <span
          data-testid="stream-caret"
          className="stream-caret ml-0.5 inline-block h-4 w-2 animate-pulse rounded-[0.125rem] bg-accent/70 align-bottom"
        />
      )}
    </div>
  );
}

function isOnScreen(element: HTMLElement | null): boolean {
  if (!element) return false;
  const { top, bottom } = element.getBoundingClientRect();
  return bottom > 0 && top < window.innerHeight;
}

/** Waits for the Markdown chunk only in the rare case it has not arrived yet. */
function LoadedMarkdownText(props: { text: string; isGrowing: boolean; isFinal: boolean }) {
  const { MarkdownText } = loadedMarkdown() ?? use(loadMarkdown());
  return <MarkdownText {...props} />;
}
