import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";

const CONFIRMATION_MS = 2000;

/** Copies a code block's source; shows a check mark for 2 s after each successful copy. */
export function CopyCodeButton({ code }: { code: string }) {
  const [copied, setCopied] = useState(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  async function copy() {
    try {
      await navigator.clipboard.writeText(code);
    } catch {
      return; // a refused clipboard shows nothing
    }
    setCopied(true);
    // Each click has its own timer; the first one to run out ends the confirmation.
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setCopied(false);
    }, CONFIRMATION_MS);
    timers.current.add(timer);
  }

  return (
    <button
      type="button"
      title="复制代码"
      aria-label="复制代码"
      onClick={copy}
      className="absolute top-2 right-2 rounded bg-active p-1 text-secondary opacity-0 transition-all group-hover:opacity-100 hover:text-primary focus-visible:opacity-100"
    >
      {copied ? <Check size={12} /> : <Copy size={12} />}
    </button>
  );
}
