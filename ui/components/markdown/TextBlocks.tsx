import type { ComponentPropsWithoutRef } from "react";
import type { ExtraProps } from "react-markdown";

// Renderers keep only their element's content: attributes such as an ordered list's start
// number are dropped on purpose.

type Props<Tag extends "h1" | "h2" | "h3" | "p" | "ul" | "ol" | "blockquote"> =
  ComponentPropsWithoutRef<Tag> & ExtraProps;

export function Heading1({ children }: Props<"h1">) {
  return <h1 className="mt-4 mb-2 text-base font-semibold text-primary">{children}</h1>;
}

export function Heading2({ children }: Props<"h2">) {
  return <h2 className="mt-3 mb-1.5 text-sm font-semibold text-primary">{children}</h2>;
}

export function Heading3({ children }: Props<"h3">) {
  return <h3 className="mt-2 mb-1 text-sm font-medium text-primary">{children}</h3>;
}

export function Paragraph({ children }: Props<"p">) {
  return <p className="my-1.5 leading-relaxed text-primary">{children}</p>;
}

// Items are spaced by `li + li`, not by a utility that matches every element by its place among
// its siblings (`:not(:last-child)`): WebKit checks such a rule against every element of the
// page, and then restyles a whole subtree whenever a new element is appended after it (a card's
// footer after its answer: ~30 ms in the window at each answer's end).
const ITEM_SPACING = "[&>li+li]:mt-0.5";

export function BulletList({ children }: Props<"ul">) {
  return <ul className={`my-2 list-inside list-disc text-primary ${ITEM_SPACING}`}>{children}</ul>;
}

export function NumberedList({ children }: Props<"ol">) {
  return (
    <ol className={`my-2 list-inside list-decimal text-primary ${ITEM_SPACING}`}>{children}</ol>
  );
}

export function BlockQuote({ children }: Props<"blockquote">) {
  return (
    <blockquote className="my-2 border-l-2 border-accent/40 pl-3 text-secondary italic">
      {children}
    </blockquote>
  );
}

export function ThematicBreak() {
  return <hr className="my-3 border-subtle" />;
}
