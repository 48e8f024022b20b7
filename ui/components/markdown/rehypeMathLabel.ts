import type { Element, ElementContent, Root, RootContent } from "hast";
import { hastText } from "./hastText";

// Formulas are typeset as HTML only: KaTeX's MathML copy doubled every formula's elements and was
// never shown. The HTML it draws is hidden from assistive technology, so each formula is wrapped
// in an element that says it is math and reads out its TeX source. Runs just before the KaTeX
// step, which then replaces the formula's own element inside the wrapper.

function classesOf(element: Element): readonly unknown[] {
  const classes = element.properties.className;
  return Array.isArray(classes) ? classes : [];
}

/** The element rehype-katex will replace, and whether it is a display formula. */
function mathScope(node: ElementContent): { isDisplay: boolean } | null {
  if (node.type !== "element") return null;
  const classes = classesOf(node);
  if (
    node.tagName === "code" &&
    (classes.includes("math-inline") || classes.includes("math-display"))
  ) {
    return { isDisplay: classes.includes("math-display") };
  }
  // A display formula, or a fenced block of language math: KaTeX replaces the whole <pre>.
  if (node.tagName === "pre") {
    const code = node.children.find(
      (child) => child.type === "element" && child.tagName === "code",
    );
    if (code && code.type === "element" && classesOf(code).includes("language-math")) {
      return { isDisplay: true };
    }
  }
  return null;
}

function wrapMath(children: (ElementContent | RootContent)[]): void {
  for (let i = 0; i < children.length; i++) {
    const child = children[i];
    if (child.type !== "element") continue;
    const scope = mathScope(child);
    if (scope === null) {
      if (child.properties.role !== "math") wrapMath(child.children);
      continue;
    }
    children[i] = {
      type: "element",
      tagName: scope.isDisplay ? "div" : "span",
      properties: { role: "math", ariaLabel: hastText(child).trim() },
      children: [child],
    };
  }
}

export function rehypeMathLabel() {
  return (tree: Root) => wrapMath(tree.children);
}
