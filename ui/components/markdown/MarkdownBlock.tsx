import { memo } from "react";
import Markdown from "react-markdown";
import { MARKDOWN_COMPONENTS } from "./markdownComponents";
import { REHYPE_PLUGINS, REMARK_PLUGINS } from "./markdownPlugins";

/** One top-level block of an answer; rendered again only when its text changes. */
export const MarkdownBlock = memo(function MarkdownBlock({ text }: { text: string }) {
  return (
    <Markdown
      remarkPlugins={REMARK_PLUGINS}
      rehypePlugins={REHYPE_PLUGINS}
      components={MARKDOWN_COMPONENTS}
    >
      {text}
    </Markdown>
  );
});
