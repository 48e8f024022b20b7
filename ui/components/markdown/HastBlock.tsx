import type { Root } from "hast";
import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import { memo } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { MARKDOWN_COMPONENTS } from "./markdownComponents";

/**
 * One block's HTML tree drawn with the view's own renderers, with the options the Markdown
 * library draws its trees with. Drawn again only when it is handed a different tree.
 */
export const HastBlock = memo(function HastBlock({ tree }: { tree: Root }) {
  return toJsxRuntime(tree, {
    Fragment,
    components: MARKDOWN_COMPONENTS,
    ignoreInvalidStyle: true,
    jsx,
    jsxs,
    passKeys: true,
    passNode: true,
  });
});
