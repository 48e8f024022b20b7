import { useEffect } from "react";
import { focusComposer } from "./shortcutList";

export interface ShortcutActions {
  newSession(): void;
  openConfig(): void;
  toggleHelp(): void;
}

/**
 * Ctrl+K, Ctrl+N, Ctrl+, and Ctrl+/ (Cmd on a Mac keyboard) anywhere in the window, except while
 * the model dialog is open: it keeps the keyboard to itself.
 */
export function useGlobalShortcuts(actions: ShortcutActions): void {
  useEffect(() => {
    function onKeyDown(event: KeyboardEvent) {
      if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
      if (event.isComposing || document.querySelector("[role=dialog]") !== null) return;
      const key = event.key.toLowerCase();
      if (key === "k") focusComposer();
      else if (key === "n") {
        actions.newSession();
        requestAnimationFrame(focusComposer);
      } else if (key === ",") actions.openConfig();
      else if (key === "/") actions.toggleHelp();
      else return;
      event.preventDefault();
    }
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [actions]);
}
