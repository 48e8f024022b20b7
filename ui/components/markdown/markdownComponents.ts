import type { Components } from "react-markdown";
import { CodeElement } from "./CodeElement";
import { CodeFrame } from "./CodeFrame";
import { MarkdownLink } from "./MarkdownLink";
import { BodyCell, HeaderCell, Table } from "./TableElements";
import {
  BlockQuote,
  BulletList,
  Heading1,
  Heading2,
  Heading3,
  NumberedList,
  Paragraph,
  ThematicBreak,
} from "./TextBlocks";

/** The view's own renderers; one stable object for every answer. */
export const MARKDOWN_COMPONENTS: Components = {
  pre: CodeFrame,
  code: CodeElement,
  a: MarkdownLink,
  blockquote: BlockQuote,
  table: Table,
  th: HeaderCell,
  td: BodyCell,
  h1: Heading1,
  h2: Heading2,
  h3: Heading3,
  ul: BulletList,
  ol: NumberedList,
  p: Paragraph,
  hr: ThematicBreak,
};
