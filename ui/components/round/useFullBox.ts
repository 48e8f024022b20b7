import { type RefObject, useEffect, useState } from "react";

/**
 * Whether a scroll box's content fills it (reaches `maxHeight` pixels). A box that is full gets a
 * fixed height and strict containment: its size then no longer depends on its content, so text
 * that goes on growing lays out only inside the box, never the card, its row or the conversation.
 *
 * One observer serves every box: sizes are read after the browser's own layout, so watching
 * costs no forced layout, and a conversation with hundreds of answers costs one callback a frame.
 */
export function useFullBox(content: RefObject<HTMLElement | null>, maxHeight: number): boolean {
  const [isFull, setFull] = useState(false);
  useEffect(() => {
    const element = content.current;
    if (element === null || typeof ResizeObserver !== "function") return;
    watchers.set(element, (height) => setFull(height >= maxHeight));
    sharedObserver().observe(element);
    return () => {
      watchers.delete(element);
      sharedObserver().unobserve(element);
    };
  }, [content, maxHeight]);
  return isFull;
}

const watchers = new WeakMap<Element, (height: number) => void>();
let observer: ResizeObserver | null = null;

function sharedObserver(): ResizeObserver {
  observer ??= new ResizeObserver((entries) => {
    for (const entry of entries) {
      const height = entry.borderBoxSize?.[0]?.blockSize ?? entry.contentRect.height;
      watchers.get(entry.target)?.(height);
    }
  });
  return observer;
}
