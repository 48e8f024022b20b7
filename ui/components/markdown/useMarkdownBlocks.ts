import { useMemo, useRef } from "react";
import { splitBlocks, type BlockSplit } from "./splitBlocks";

/** The blocks of a growing answer, re-cutting only its tail when the text just got longer. */
export function useMarkdownBlocks(content: string, isGrowing = true): string[] {
  const last = useRef<BlockSplit | undefined>(undefined);
  return useMemo(() => {
    if (!isGrowing) return [content];
    const split = splitBlocks(content, last.current);
    last.current = split;
    return split.blocks;
  }, [content, isGrowing]);
}
