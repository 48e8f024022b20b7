import type { ComponentPropsWithoutRef } from "react";
import type { ExtraProps } from "react-markdown";

// Column alignment from the Markdown is not carried over: header cells are always left-aligned.

export function Table({ children }: ComponentPropsWithoutRef<"table"> & ExtraProps) {
  return (
    <div className="my-3 overflow-x-auto">
      <table className="w-full border-collapse text-xs">{children}</table>
    </div>
  );
}

export function HeaderCell({ children }: ComponentPropsWithoutRef<"th"> & ExtraProps) {
  return (
    <th className="border border-subtle bg-active px-2 py-1.5 text-left font-medium text-secondary">
      {children}
    </th>
  );
}

export function BodyCell({ children }: ComponentPropsWithoutRef<"td"> & ExtraProps) {
  return <td className="border border-subtle px-2 py-1.5 text-primary">{children}</td>;
}
