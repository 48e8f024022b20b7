import { useCallback, useEffect, useRef, useState } from "react";
import { failureText } from "../../bridge/ipc";

const CONFIRMATION_MS = 2000;

export interface FileSaveState {
  /** The label of the save that just finished, for 2 s. */
  saved: string | null;
  /** Where it went (the window's saves), for a tooltip. */
  savedPath: string | null;
  /** Why the last save failed, until the next one. */
  error: string | null;
  /** Runs a save under a label; a cancelled save (null) shows nothing. */
  run(label: string, save: () => Promise<string | null>): Promise<void>;
}

/** The outcome of the view's file saves: a short confirmation, or the reason it failed. */
export function useFileSave(): FileSaveState {
  const [saved, setSaved] = useState<string | null>(null);
  const [savedPath, setSavedPath] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const run = useCallback(async (label: string, save: () => Promise<string | null>) => {
    setError(null);
    let path: string | null;
    try {
      path = await save();
    } catch (reason) {
      setError(failureText(reason));
      return;
    }
    if (path === null) return;
    setSaved(label);
    setSavedPath(path);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => setSaved(null), CONFIRMATION_MS);
  }, []);
  return { saved, savedPath, error, run };
}
