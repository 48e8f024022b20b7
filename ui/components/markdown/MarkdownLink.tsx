import type { ComponentPropsWithoutRef } from "react";
import type { ExtraProps } from "react-markdown";

const OPENABLE = /^(https?:|mailto:)/i;

/**
 * Links open in a new browsing context, which the desktop shell hands to the system browser.
 * Only web and mail addresses become links; anything else is shown as its text.
 */
export function MarkdownLink({ href, children }: ComponentPropsWithoutRef<"a"> & ExtraProps) {
  if (!href || !OPENABLE.test(href.trim())) {
    return <span className="text-accent">{children}</span>;
  }
  return (
    <a
      href={href}
      target="_blank"
      rel="noopener noreferrer"
      className="text-accent hover:underline"
    >
      {children}
    </a>
  );
}
