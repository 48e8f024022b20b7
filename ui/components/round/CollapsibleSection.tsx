import { ChevronDown } from "lucide-react";
import { useState, type ReactNode } from "react";

interface CollapsibleSectionProps {
  title: ReactNode;
  defaultOpen?: boolean;
  className?: string;
  children: ReactNode;
}

/** A titled part of a card that the user can fold away. */
export function CollapsibleSection({
  title,
  defaultOpen = true,
  className,
  children,
}: CollapsibleSectionProps) {
  const [isOpen, setOpen] = useState(defaultOpen);
  return (
    <div className={className}>
      <button
        type="button"
        aria-expanded={isOpen}
        onClick={() => setOpen((open) => !open)}
        className="group flex w-full items-center gap-1.5 py-1.5 text-left text-xs font-medium text-secondary transition-colors hover:text-primary"
      >
        <ChevronDown
          size={13}
          className={`shrink-0 text-muted transition-transform duration-200 group-hover:text-secondary ${
            isOpen ? "" : "-rotate-90"
          }`}
        />
        {title}
      </button>
      {isOpen && <div className="mt-2 animate-slide-in">{children}</div>}
    </div>
  );
}
