/// <reference lib="webworker" />
// The Markdown worker: cuts each growing answer into its blocks and makes the HTML tree of every
// block whose text changed, off the page's main thread. The page draws the trees it is handed.
import type { Root } from "hast";
import { markdownTree } from "./markdownTree";
import { type BlockSplit, splitBlocks } from "./splitBlocks";
import type { BlocksReply, BlocksRequest } from "./markdownWorkerProtocol";

const answers = new Map<number, BlockSplit>();

self.onmessage = (event: MessageEvent<BlocksRequest>) => {
  const { id, text } = event.data;
  if (text === null) {
    answers.delete(id);
    return;
  }
  const previous = answers.get(id);
  const split = splitBlocks(text, previous);
  answers.set(id, split);
  // Only blocks whose text differs from the same place of the last reply get a tree; the page
  // keeps the trees it already has for the others.
  const trees: Array<Root | null> = split.blocks.map((block, index) =>
    previous?.blocks[index] === block ? null : markdownTree(block),
  );
  const reply: BlocksReply = { id, blocks: split.blocks, trees };
  self.postMessage(reply);
};
