import { useEffect, useRef, useState } from "react";
import { cancelDraw, type DrawOwner, queueDraw } from "../markdown/drawQueue";

/**
 * What a live card shows: while `isLive`, the newest `values` each time the card's turn in the
 * draw queue comes (a few cards are drawn a frame, see drawQueue); otherwise `values` at once.
 */
export function useDrawnInTurn<T extends readonly unknown[]>(
  values: T,
  isLive: boolean,
  owner: DrawOwner,
  /** The live cards' share of a frame the next draw takes (see queueDraw). */
  weight = 1,
): T {
  const [shown, setShown] = useState(values);
  const newest = useRef(values);
  newest.current = values;
  // One stable draw per card, so a card waits in the queue once.
  const [draw] = useState(() => () => setShown(newest.current));
  const isCurrent = isSame(shown, values);
  // A card that does not run keeps what it shows current, so a retried answer starts from it.
  if (!isLive && !isCurrent) setShown(values);
  useEffect(() => {
    if (isLive && !isCurrent) queueDraw(draw, undefined, owner, weight);
  });
  useEffect(() => () => cancelDraw(draw), [draw]);
  return isLive ? shown : values;
}

function isSame(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length === b.length && a.every((value, index) => Object.is(value, b[index]));
}
