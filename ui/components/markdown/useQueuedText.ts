import { useEffect, useRef, useState } from "react";
import { cancelDraw, queueDraw } from "./drawQueue";

/**
 * The text to draw for an answer: the text it has when first shown, then its newest text each time
 * its turn in the draw queue comes. Streamed pieces arrive far faster than an answer's Markdown can
 * be rendered; this keeps that rendering out of the redraw of the whole conversation, one answer at
 * a time, in short tasks.
 */
export function useQueuedText(text: string): string {
  const [shown, setShown] = useState(text);
  const newest = useRef(text);
  newest.current = text;
  // One stable draw per answer, so an answer waits in the queue once.
  const [draw] = useState(() => () => setShown(newest.current));

  // Newer text keeps the answer's place in the queue rather than sending it to the back.
  useEffect(() => {
    if (shown !== text) queueDraw(draw);
  }, [draw, shown, text]);
  useEffect(() => () => cancelDraw(draw), [draw]);

  return shown;
}
