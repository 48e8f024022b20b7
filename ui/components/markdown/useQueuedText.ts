import { useContext, useEffect, useLayoutEffect, useRef, useState } from "react";
import { CardDrawOwner } from "./cardDrawOwner";
import { cancelDraw, queueDraw } from "./drawQueue";

/**
 * The text to draw for an answer: the text it has when first shown, then its newest text each time
 * its turn in the draw queue comes. Streamed pieces arrive far faster than an answer's Markdown can
 * be rendered; this keeps that rendering out of the redraw of the whole conversation, one answer at
 * a time, in short tasks.
 *
 * With `isFirstDrawDeferred`, even the first text waits for its turn (null until then): a
 * conversation opening with many stored answers draws those on screen before its first paint
 * (drawInViewNow, asking `isInView`) and the others right after, instead of all in one long task.
 */
export function useQueuedText(
  text: string,
  isFirstDrawDeferred = false,
  isInView?: () => boolean,
): string | null {
  const [shown, setShown] = useState<string | null>(isFirstDrawDeferred ? null : text);
  const newest = useRef(text);
  newest.current = text;
  // One stable draw per answer, so an answer waits in the queue once.
  const [draw] = useState(() => () => setShown(newest.current));
  const inView = useRef(isInView);
  inView.current = isInView;
  const [askInView] = useState(() => () => inView.current?.() ?? false);
  const owner = useContext(CardDrawOwner);

  // A deferred first text is queued in the layout phase, so a view that draws what is on screen
  // before painting finds it waiting.
  const [isQueuedOnMount] = useState(isFirstDrawDeferred);
  useLayoutEffect(() => {
    if (isQueuedOnMount) queueDraw(draw, askInView);
  }, [isQueuedOnMount, draw, askInView]);
  // Newer text keeps the answer's place in the queue rather than sending it to the back. Queued
  // once the redraw that brought it is done, so its drawing comes after the frame.
  useEffect(() => {
    if (shown !== text) queueDraw(draw, askInView, owner);
  }, [draw, askInView, owner, shown, text]);
  useEffect(() => () => cancelDraw(draw), [draw]);

  return shown;
}
