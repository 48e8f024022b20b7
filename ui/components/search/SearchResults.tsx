import { memo } from "react";
import type { SearchHit } from "../../stores/history/historyCommands";
import { highlightParts } from "./highlightParts";

interface SearchResultsProps {
  hits: readonly SearchHit[];
  isSearching: boolean;
  failure: string | null;
  onOpen(hit: SearchHit): void;
}

export const NO_HITS_TEXT = "没有找到匹配的对话";
export const SEARCHING_TEXT = "正在搜索…";

/** The rounds found, each with its session's title and the matching text highlighted. */
export const SearchResults = memo(function SearchResults({
  hits,
  isSearching,
  failure,
  onOpen,
}: SearchResultsProps) {
  if (failure !== null) {
    return <p className="py-6 text-center text-xs text-muted">{failure}</p>;
  }
  if (hits.length === 0) {
    return (
      <p className="py-6 text-center text-xs text-muted">
        {isSearching ? SEARCHING_TEXT : NO_HITS_TEXT}
      </p>
    );
  }
  return (
    <ul
      data-testid="search-results"
      className="flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto px-2 pb-2"
    >
      {hits.map((hit) => (
        <li key={`${hit.sessionId}:${hit.roundId}`}>
          <button
            type="button"
            data-round-id={hit.roundId}
            onClick={() => onOpen(hit)}
            className="w-full rounded-lg px-3 py-2 text-left text-secondary transition-colors hover:bg-hover hover:text-primary"
          >
            <span className="block truncate text-xs font-medium text-primary">
              {hit.sessionTitle}
            </span>
            <span className="mt-0.5 line-clamp-3 block text-[11px] leading-snug break-all">
              {highlightParts(hit.snippet, hit.marks).map((part, index) =>
                part.isMatch ? (
                  <mark key={index} className="rounded-sm bg-accent/30 px-0.5 text-primary">
                    {part.text}
                  </mark>
                ) : (
                  <span key={index}>{part.text}</span>
                ),
              )}
            </span>
          </button>
        </li>
      ))}
    </ul>
  );
});
