import { Fragment, memo } from "react";
import { MarkdownBlock } from "./MarkdownBlock";
import { useMarkdownBlocks } from "./useMarkdownBlocks";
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
  const blocks = useMarkdownBlocks(shown);
  return (
    <div className="markdown-answer text-sm leading-relaxed">
      <MarkdownBlocks blocks={blocks} />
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

/** Blocks side by side, separated by the line breaks the whole-text rendering puts between them. */
export function MarkdownBlocks({ blocks }: { blocks: string[] }) {
  return blocks.map((text, index) => (
    <Fragment key={index}>
      {index > 0 && "\n"}
      <MarkdownBlock text={text} />
    </Fragment>
  ));
}
