import {
  memo,
  Suspense,
  use,
  useContext,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type RefObject,
} from "react";
import { StoredAnswersDeferred } from "./storedAnswersDeferred";
import { cancelDraw, queueDraw } from "./drawQueue";
import { holdScrollPosition, restoreScrollPosition, type HeldScroll } from "./holdScrollPosition";
import { loadedMarkdown, loadMarkdown } from "./markdownLoader";
import { PlainAnswerText } from "./PlainAnswerText";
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
  const isMarkdownIn = useMarkdownArrival(box, !isStreaming && shown !== null);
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
      {isMarkdownIn || isStreaming ? (
        <Suspense fallback={<WaitingIndicator />}>
          <LoadedMarkdownText
            text={isStreaming ? withOpenMathAsSource(shown) : shown}
            isGrowing={isGrowing}
            isFinal={!isStreaming && shown === content}
          />
        </Suspense>
      ) : (
        <PlainAnswerText text={shown} />
      )}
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

/**
 * Whether the Markdown chunk is in. A stored answer drawn before it (the first screen of a
 * conversation at the start, which does not wait for the chunk) shows its plain text until then,
 * and is drawn as Markdown in its turn of the draw queue once the chunk has arrived, keeping the
 * view where it was (at the end, as a conversation opens).
 */
function useMarkdownArrival(box: RefObject<HTMLDivElement | null>, isWaited: boolean): boolean {
  const [isIn, setIn] = useState(false);
  // An answer that streamed while the chunk arrived, or that is drawn again afterwards.
  const isLoaded = loadedMarkdown() !== null;
  const held = useRef<HeldScroll | null>(null);
  useEffect(() => {
    if (isLoaded || isIn || !isWaited) return;
    let isLive = true;
    const draw = () => {
      held.current = holdScrollPosition(box.current);
      setIn(true);
    };
    void loadMarkdown().then(() => {
      if (isLive) queueDraw(draw, () => isOnScreen(box.current));
    });
    return () => {
      isLive = false;
      cancelDraw(draw);
    };
  }, [box, isIn, isLoaded, isWaited]);
  useLayoutEffect(() => {
    restoreScrollPosition(held.current);
    held.current = null;
  }, [isIn]);
  return isIn || isLoaded;
}

/** Waits for the Markdown chunk only in the rare case it has not arrived yet. */
function LoadedMarkdownText(props: { text: string; isGrowing: boolean; isFinal: boolean }) {
  const { MarkdownText } = loadedMarkdown() ?? use(loadMarkdown());
  return <MarkdownText {...props} />;
}
