import { Fragment } from "react";
import { MarkdownBlock } from "./MarkdownBlock";
import { useMarkdownBlocks } from "./useMarkdownBlocks";

/**
 * An answer's text rendered as Markdown: cut into blocks while it grows (finished blocks are then
 * rendered once), in one go when it is finished. This module carries the whole Markdown stack and
 * is loaded on its own (see markdownLoader).
 */
export function MarkdownText({ text, isGrowing }: { text: string; isGrowing: boolean }) {
  const blocks = useMarkdownBlocks(text, isGrowing);
  return <MarkdownBlocks blocks={blocks} />;
}

/** Blocks side by side, separated by the line breaks the whole-text rendering puts between them. */
function MarkdownBlocks({ blocks }: { blocks: string[] }) {
  return blocks.map((text, index) => (
    <Fragment key={index}>
      {index > 0 && "\n"}
      <MarkdownBlock text={text} />
    </Fragment>
  ));
}
