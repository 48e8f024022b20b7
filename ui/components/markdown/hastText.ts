import type { Element, ElementContent } from "hast";

/** All text of a hast element, without its markup (the highlighting spans, for instance). */
export function hastText(node: Element | ElementContent | undefined): string {
  if (!node) return "";
  if (node.type === "text") return node.value;
  if (node.type === "element") return node.children.map(hastText).join("");
  return "";
}
