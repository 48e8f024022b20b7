// Bench baseline: the whole answer is one block, parsed and rendered again on every change.
export function useMarkdownBlocks(content: string): string[] {
  return [content];
}
