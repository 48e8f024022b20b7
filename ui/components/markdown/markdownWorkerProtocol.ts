import type { Root } from "hast";

/** An answer's newest text to cut and make trees of; null: the answer is gone. */
export interface BlocksRequest {
  id: number;
  text: string | null;
}

/**
 * The answer's blocks for the text of its request, each with its tree, or null where the block
 * is the same text as at the same place in the previous reply (its tree is the one sent then).
 */
export interface BlocksReply {
  id: number;
  blocks: string[];
  trees: Array<Root | null>;
}
