import { memo, useMemo } from "react";
import { HastBlock } from "./HastBlock";
import { markdownTree } from "./markdownTree";

/** One top-level block of an answer, made on the page; rendered again only when its text changes. */
export const MarkdownBlock = memo(function MarkdownBlock({ text }: { text: string }) {
  const tree = useMemo(() => markdownTree(text), [text]);
  return <HastBlock tree={tree} />;
});
