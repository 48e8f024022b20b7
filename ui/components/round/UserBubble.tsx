import { useMemo } from "react";
import { formatTimeOfDay } from "./formatMetrics";

/** The user's message of a round, right-aligned, with the time it was sent. */
export function UserBubble({ message, timestamp }: { message: string; timestamp: number }) {
  const time = useMemo(() => formatTimeOfDay(timestamp), [timestamp]);
  return (
    <div className="flex justify-end">
      <div className="max-w-[70%] rounded-2xl rounded-tr-[0.125rem] border border-accent/20 bg-accent/15 px-4 py-2.5">
        <p className="text-sm leading-relaxed break-words whitespace-pre-wrap text-primary">
          {message}
        </p>
        <p className="mt-1 text-right text-[10px] text-muted">{time}</p>
      </div>
    </div>
  );
}
