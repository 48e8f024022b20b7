import { Check, Copy } from "lucide-react";
import { useCopyConfirmation } from "../hooks/useCopyConfirmation";

/** Copies a code block's source; shows a check mark for 2 s after each successful copy. */
export function CopyCodeButton({ code }: { code: string }) {
  const { copied, copy } = useCopyConfirmation();
  return (
    <button
      type="button"
      title="复制代码"
      aria-label="复制代码"
      onClick={() => void copy(code)}
      className="absolute top-0 right-0 rounded bg-active p-1 text-secondary opacity-0 transition-all group-hover:opacity-100 hover:text-primary focus-visible:opacity-100"
    >
      {copied ? <Check size={12} /> : <Copy size={12} />}
    </button>
  );
}
