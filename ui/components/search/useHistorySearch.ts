import { useEffect, useState } from "react";
import { historyCommands, type SearchHit } from "../../stores/history/historyCommands";
import { hostReasonText } from "../../stores/persistence/storageStatus";

/** Typing settles this long before the history is asked. */
const SEARCH_DELAY_MS = 200;
export const SEARCH_FAILED_TEXT = "搜索失败";

export interface HistorySearch {
  hits: SearchHit[];
  isSearching: boolean;
  failure: string | null;
}

/** The hits of the host's search for `query`; answers to an older query are dropped. */
export function useHistorySearch(
  query: string,
  search: (query: string) => Promise<{ hits: SearchHit[] }> = historyCommands.search,
): HistorySearch {
  const [result, setResult] = useState<HistorySearch>({
    hits: [],
    isSearching: false,
    failure: null,
  });
  const trimmed = query.trim();
  useEffect(() => {
    if (trimmed === "") {
      setResult({ hits: [], isSearching: false, failure: null });
      return;
    }
    let isCurrent = true;
    setResult((previous) => ({ ...previous, isSearching: true }));
    const timer = setTimeout(() => {
      search(trimmed).then(
        ({ hits }) => {
          if (isCurrent) {
            setResult({ hits: Array.isArray(hits) ? hits : [], isSearching: false, failure: null });
          }
        },
        (reason: unknown) => {
          if (isCurrent) {
            setResult({
              hits: [],
              isSearching: false,
              failure: hostReasonText(reason) ?? SEARCH_FAILED_TEXT,
            });
          }
        },
      );
    }, SEARCH_DELAY_MS);
    return () => {
      isCurrent = false;
      clearTimeout(timer);
    };
  }, [trimmed, search]);
  return result;
}
