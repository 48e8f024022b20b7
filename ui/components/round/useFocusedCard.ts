import { type RefObject, useCallback, useEffect, useState } from "react";

/**
 * Which card of a round is expanded to the round's full width, if any. Escape closes it, unless
 * the key already served something else (a dialog, the composer).
 */
export function useFocusedCard(
  round: RefObject<HTMLElement | null>,
): [string | null, (llmId: string) => void] {
  const [focused, setFocused] = useState<string | null>(null);
  const toggle = useCallback(
    (llmId: string) => setFocused((current) => (current === llmId ? null : llmId)),
    [],
  );

  useEffect(() => {
    if (focused === null) return;
    const card = round.current?.querySelector<HTMLElement>("article[data-focused]");
    card?.scrollIntoView({ block: "nearest" });
    function onKeyDown(event: KeyboardEvent) {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (document.querySelector("[role=dialog]") !== null) return;
      event.preventDefault();
      setFocused(null);
    }
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [focused, round]);

  return [focused, toggle];
}
