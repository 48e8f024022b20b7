import { useCallback, useEffect, useRef, useState } from "react";

const CONFIRMATION_MS = 2000;

/**
 * Writes a text to the clipboard; `copied` is true for 2 s after each successful write. Each
 * write has its own timer and the first one to run out ends the confirmation. A refused
 * clipboard shows nothing.
 */
export function useCopyConfirmation(): { copied: boolean; copy: (text: string) => Promise<void> } {
  const [copied, setCopied] = useState(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const copy = useCallback(async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    setCopied(true);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setCopied(false);
    }, CONFIRMATION_MS);
    timers.current.add(timer);
  }, []);

  return { copied, copy };
}
