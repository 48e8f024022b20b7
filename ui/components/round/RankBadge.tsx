import { useEffect, useRef, useState } from "react";

const POP_MS = 400;

const MEDALS: Record<number, { text: string; className: string }> = {
  1: {
    text: "🥇 #1",
    className: "bg-[#f59e0b]/20 text-[#fcd34d] border-[#f59e0b]/30",
  },
  2: {
    text: "🥈 #2",
    className: "bg-[#3f3f46]/40 text-[#d4d4d8] border-[#52525b]/30",
  },
  3: {
    text: "🥉 #3",
    className: "bg-[#7c2d12]/30 text-[#fb923c] border-[#c2410c]/30",
  },
};

const OTHER = "bg-[#27272a]/50 text-[#a1a1aa] border-[#3f3f46]/30";

interface RankBadgeProps {
  rank: number;
  /** The place is taken on figures so far; it is marked so. */
  isProvisional?: boolean;
  /** A failed answer shows its place without a medal. */
  hasMedal?: boolean;
}

/** The rank pill of a card; it pops for 400 ms whenever its rank changes. */
export function RankBadge({ rank, isProvisional = false, hasMedal = true }: RankBadgeProps) {
  const shown = useRef(rank);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [isPopping, setPopping] = useState(false);

  useEffect(() => {
    if (rank === shown.current) return;
    shown.current = rank;
    setPopping(true);
    // A change during the pop restarts the timer; the animation itself is not restarted.
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setPopping(false), POP_MS);
  }, [rank]);

  useEffect(() => () => clearTimeout(timer.current), []);

  const medal = hasMedal ? MEDALS[rank] : undefined;
  return (
    <span
      data-rank={rank}
      data-provisional={isProvisional || undefined}
      title={isProvisional ? "仍在输出，按目前的数据排名" : undefined}
      className={`inline-block rounded-full border px-2 py-0.5 text-[11px] font-medium ${
        medal ? medal.className : OTHER
      } ${isPopping ? "animate-rank-pop" : ""}`}
    >
      {medal ? medal.text : `#${rank}`}
      {isProvisional && <span className="ml-1 font-normal opacity-70">暂</span>}
    </span>
  );
}
