import type { ComponentPropsWithoutRef } from "react";
import type { ExtraProps } from "react-markdown";

/** Frame of a fenced or indented code block; the library's own classes are not kept. */
export function CodeFrame({ children }: ComponentPropsWithoutRef<"pre"> & ExtraProps) {
  return (
    <div className="group my-3">
      <pre className="overflow-x-auto rounded-lg border border-subtle bg-base p-3 text-xs">
        {children}
      </pre>
    </div>
  );
}
