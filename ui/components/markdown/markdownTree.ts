import type { Element, Nodes, Root } from "hast";
import { urlAttributes } from "html-url-attributes";
import { defaultUrlTransform } from "react-markdown";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { visit } from "unist-util-visit";
import { REHYPE_PLUGINS, REMARK_PLUGINS } from "./markdownPlugins";

/**
 * The HTML tree of one Markdown text, made exactly as the Markdown view's library makes it before
 * it turns the tree into elements: parsed with the view's syntax extensions, turned into HTML,
 * highlighted, formulas typeset, raw HTML kept as plain text and every URL through the library's
 * safe-URL rule. Needs no DOM, so it runs in the Markdown worker as well as on the page. Source
 * positions are dropped: nothing reads them, and a worker would have to copy them over.
 */
const processor = unified()
  .use(remarkParse)
  .use(REMARK_PLUGINS)
  .use(remarkRehype, { allowDangerousHtml: true })
  .use(REHYPE_PLUGINS)
  .freeze();

export function markdownTree(text: string): Root {
  const tree = processor.runSync(processor.parse(text)) as Root;
  visit(tree, (node: Nodes, index, parent) => {
    delete node.position;
    if (node.type === "raw" && parent !== undefined && index !== undefined) {
      parent.children[index] = { type: "text", value: node.value };
      return index;
    }
    if (node.type === "element") transformUrls(node);
    return undefined;
  });
  return tree;
}

function transformUrls(element: Element): void {
  for (const key in urlAttributes) {
    if (!Object.hasOwn(urlAttributes, key) || !Object.hasOwn(element.properties, key)) continue;
    const tags = urlAttributes[key];
    if (tags === null || tags.includes(element.tagName)) {
      const value = element.properties[key];
      element.properties[key] = defaultUrlTransform(String(value || ""));
    }
  }
}
