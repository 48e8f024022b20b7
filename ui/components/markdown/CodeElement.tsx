import type { ComponentPropsWithoutRef } from "react";
import type { ExtraProps } from "react-markdown";
import { CopyCodeButton } from "./CopyCodeButton";
import { hastText } from "./hastText";

/**
 * A fenced block that names a language keeps its highlighting classes and gets a copy button;
 * inline code and blocks without a language are drawn as inline code.
 */
export function CodeElement({
  className,
  children,
  node,
}: ComponentPropsWithoutRef<"code"> & ExtraProps) {
  if (className?.includes("language-")) {
    return (
      // The copy button has a strip of its own above the code, so it never covers a line's end.
      <div className="group relative pt-6">
        <code className={className}>{children}</code>
        <CopyCodeButton code={hastText(node).replace(/\n$/, "")} />
      </div>
    );
  }
  return (
    <code className="rounded bg-hover px-1.5 py-0.5 font-mono text-[0.8em] text-accent">
      {children}
    </code>
  );
}
