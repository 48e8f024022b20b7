import { ChevronDown } from "lucide-react";
import type { ReactNode } from "react";

interface ThemedSelectProps<T extends string> {
  label: string;
  value: T;
  onChange(value: NoInfer<T>): void;
  children: ReactNode;
}

/**
 * A choice list drawn in the theme: the window's native list draws a light box that the theme's
 * light text would vanish in, so the box is ours and only the opened list is the system's.
 */
export function ThemedSelect<T extends string>({
  label,
  value,
  onChange,
  children,
}: ThemedSelectProps<T>) {
  return (
    <span className="relative inline-flex items-center">
      <select
        aria-label={label}
        value={value}
        onChange={(e) => onChange(e.target.value as T)}
        className="appearance-none rounded border border-subtle bg-hover py-0.5 pr-6 pl-2 text-xs text-primary outline-none [color-scheme:dark]"
      >
        {children}
      </select>
      <ChevronDown size={12} className="pointer-events-none absolute right-1.5 text-muted" />
    </span>
  );
}
