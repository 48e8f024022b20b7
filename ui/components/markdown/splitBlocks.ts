import type { Root } from "mdast";
import { markdownParser } from "./markdownPlugins";

/**
 * An answer cut into its top-level Markdown blocks. Rendering each block on its own gives the
 * same elements as rendering the whole text, so finished blocks can be rendered once and only
 * the growing tail re-rendered while an answer streams.
 */
export interface BlockSplit {
  text: string;
  blocks: string[];
}

// Link reference and footnote definitions reach back to earlier blocks: such texts are not cut.
const DEFINITION = /^[ \t>]*\[[^\]\n]+\]:/m;

// A list is the one block that a following block can still join (an item after a blank line).
const LIST_START = /^(?:[ \t]*\n)* {0,3}(?:[-+*]|\d{1,9}[.)])(?:[ \t\n]|$)/;

function parseBlocks(source: string): string[] {
  const tree = markdownParser.parse(source) as Root;
  const nodes = tree.children;
  if (nodes.length <= 1) return [source];
  // A block begins at the start of the line holding its first node, so indentation stays with it.
  const starts = nodes.map((node, index) => {
    if (index === 0) return 0;
    const start = node.position?.start;
    return start ? start.offset! - (start.column - 1) : -1;
  });
  if (starts.some((start) => start < 0)) return [source];
  return starts.map((start, index) => source.slice(start, starts[index + 1] ?? source.length));
}

function splitWhole(text: string): BlockSplit {
  if (DEFINITION.test(text)) return { text, blocks: [text] };
  return { text, blocks: parseBlocks(text) };
}

/**
 * Cuts `text` into blocks, reusing `previous` when `text` only extends it: finished blocks stay as
 * they were and only the last block, where the new text went, is parsed again. When the block
 * before it is a list, the last block may still join it (a new item after a blank line), so that
 * list is parsed again too; if it comes out different, the whole text is parsed.
 */
export function splitBlocks(text: string, previous?: BlockSplit): BlockSplit {
  if (!previous || previous.blocks.length < 3 || !text.startsWith(previous.text)) {
    return splitWhole(text);
  }
  const beforeLast = previous.blocks[previous.blocks.length - 2];
  const isListBefore = LIST_START.test(beforeLast);
  const keep = previous.blocks.length - (isListBefore ? 2 : 1);
  const stable = previous.blocks.slice(0, keep);
  let offset = 0;
  for (const block of stable) offset += block.length;
  const tail = text.slice(offset);
  if (DEFINITION.test(tail)) return { text, blocks: [text] };
  const tailBlocks = parseBlocks(tail);
  if (isListBefore && tailBlocks[0] !== beforeLast) return splitWhole(text);
  return { text, blocks: stable.concat(tailBlocks) };
}
