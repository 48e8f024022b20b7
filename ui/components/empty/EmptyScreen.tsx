import type { ReactNode } from "react";

/** The centred column shared by the setup and start screens. */
export function EmptyScreen({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 px-8 text-center">
      {children}
    </div>
  );
}

export const EMPTY_HEADING = "text-base font-medium text-primary";
export const EMPTY_HINT = "max-w-xs text-sm text-muted";
