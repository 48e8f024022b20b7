import { Eye } from "lucide-react";
import { blindName, isHiddenRound, isSameChoice } from "../../stores/blindRounds";
import type { Round, VoteChoice } from "../../stores/types";
import { useSessionStore } from "../../stores/useSessionStore";

interface BlindVoteBarProps {
  round: Round;
  /** Letter order of the round's answers. */
  letterCount: number;
  /** The answer behind each letter, by letter index. */
  llmIdAt: readonly string[];
}

const CHOICE =
  "rounded-lg border px-3 py-1.5 text-xs transition-colors disabled:cursor-not-allowed disabled:opacity-40";
const CHOSEN = "border-accent/50 bg-accent/20 text-accent";
const OPEN = "border-subtle text-secondary hover:border-dim hover:text-primary";

/** "哪个更好？" under a finished blind round: one vote per round, which can be changed. */
export function BlindVoteBar({ round, letterCount, llmIdAt }: BlindVoteBarProps) {
  const { voteRound, revealRound } = useSessionStore.getState();
  // The conversation on screen is always the current session's.
  const sessionId = useSessionStore((state) => state.currentSessionId);
  if (sessionId === null) return null;
  const isHidden = isHiddenRound(round);

  const choices: { label: string; choice: VoteChoice }[] = [
    ...Array.from({ length: letterCount }, (_, index) => ({
      label: blindName(index),
      choice: { kind: "win", llmId: llmIdAt[index] } as VoteChoice,
    })),
    { label: "都不错", choice: { kind: "tie" } },
    { label: "都不行", choice: { kind: "bothBad" } },
  ];

  return (
    <div
      data-testid="blind-vote"
      className="flex flex-wrap items-center gap-2 rounded-xl border border-subtle bg-surface px-4 py-3"
    >
      <span className="mr-1 text-sm font-medium text-primary">哪个更好？</span>
      {choices.map(({ label, choice }) => {
        const isChosen = isSameChoice(round.vote, choice);
        return (
          <button
            key={label}
            type="button"
            aria-pressed={isChosen}
            onClick={() => voteRound(sessionId, round.id, choice)}
            className={`${CHOICE} ${isChosen ? CHOSEN : OPEN}`}
          >
            {label}
          </button>
        );
      })}
      <span className="flex-1" />
      {round.vote !== undefined && (
        <span className="text-xs text-muted">
          {round.vote.isBlind ? "已记录，可更改" : "已记录（揭晓后投出，不计入排名）"}
        </span>
      )}
      {isHidden && (
        <button
          type="button"
          onClick={() => revealRound(sessionId, round.id)}
          className={`${CHOICE} ${OPEN} flex items-center gap-1.5`}
        >
          <Eye size={13} />
          揭晓
        </button>
      )}
    </div>
  );
}
