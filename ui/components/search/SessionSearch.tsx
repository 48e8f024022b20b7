import { Search, X } from "lucide-react";
import { useCallback, useState } from "react";
import type { SearchHit } from "../../stores/history/historyCommands";
import { SearchResults } from "./SearchResults";
import { useHistorySearch } from "./useHistorySearch";

export const SEARCH_PLACEHOLDER = "搜索对话";

interface SessionSearchProps {
  onOpenHit(hit: SearchHit): void;
  /** What the sidebar shows while nothing is searched: the session list. */
  children: React.ReactNode;
}

/**
 * The search box at the top of the sidebar: while it holds text, the rounds found in the whole
 * history stand in place of the session list; opening one goes to its round.
 */
export function SessionSearch({ onOpenHit, children }: SessionSearchProps) {
  const [query, setQuery] = useState("");
  const { hits, isSearching, failure } = useHistorySearch(query);
  const open = useCallback((hit: SearchHit) => onOpenHit(hit), [onOpenHit]);
  return (
    <>
      <div className="px-2 pb-2">
        <label className="flex items-center gap-2 rounded-lg border border-subtle bg-base px-2.5 py-1.5 focus-within:border-dim">
          <Search size={13} className="shrink-0 text-muted" />
          <input
            type="search"
            value={query}
            placeholder={SEARCH_PLACEHOLDER}
            aria-label={SEARCH_PLACEHOLDER}
            onChange={(event) => setQuery(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Escape") setQuery("");
            }}
            className="min-w-0 flex-1 bg-transparent text-xs text-primary outline-none placeholder:text-muted [&::-webkit-search-cancel-button]:hidden"
          />
          {query !== "" && (
            <button
              type="button"
              aria-label="清除搜索"
              onClick={() => setQuery("")}
              className="rounded p-0.5 text-muted hover:text-primary"
            >
              <X size={12} />
            </button>
          )}
        </label>
      </div>
      {query.trim() === "" ? (
        children
      ) : (
        <SearchResults hits={hits} isSearching={isSearching} failure={failure} onOpen={open} />
      )}
    </>
  );
}
