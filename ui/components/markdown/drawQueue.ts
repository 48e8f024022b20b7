import { flushSync } from "react-dom";

/**
 * A time-sliced render scheduler for streamed answers: their redraws are taken in turn in short
 * tasks of their own. Each answer that got new text waits here once (however many pieces arrive
 * meanwhile) and is drawn with the newest text when its turn comes. Drawing stops for the frame once its time budget is spent and goes on
 * after the next frame: eight fast streams then cost the page short tasks, and each frame lays out
 * only the answers drawn since the last one, instead of one long render and layout of every
 * answer. Input, scrolling and frames get in between, and an answer never waits behind more than
 * one turn of the others.
 */
export type Draw = () => void;

/** Drawing time per frame; one answer's redraw is never split, so a frame may run a little over. */
const FRAME_BUDGET_MS = 8;

/**
 * Live cards drawn per frame. The browser's part of a redraw (style, layout, paint of the card
 * and of the answer's box) is several times the script's, and is not in the time budget above:
 * eight live cards drawn in one frame make one long frame. A few cards a frame, taken in turn,
 * keep every frame short and still give each of eight cards a redraw every few frames.
 */
export const CARDS_PER_FRAME = 3;

/**
 * While the user types, live cards leave the page to the keys. A window drawn without
 * compositing takes a key only in turn with the page's other tasks, and eight live cards keep it
 * busy all the time (their redraws and the browser's painting of them): a key then waited about
 * 100 ms before it was even handled. For a while after each typed character, one card is drawn
 * every other frame, so the next key finds the page idle; the cards go on growing, in bigger
 * steps. Keys that type nothing (Escape stops a round, shortcuts) change nothing here.
 */
export const TYPING_MS = 500;
export const CARDS_PER_FRAME_WHILE_TYPING = 1;
let lastKeyAt = Number.NEGATIVE_INFINITY;

/** Notes typing (the queue listens for text put into any field of the document itself). */
export function noteTyping(): void {
  lastKeyAt = performance.now();
}

const isTyping = () => performance.now() - lastKeyAt < TYPING_MS;
const cardLimit = () => (isTyping() ? CARDS_PER_FRAME_WHILE_TYPING : CARDS_PER_FRAME);

if (typeof document !== "undefined") {
  document.addEventListener("input", noteTyping, { capture: true, passive: true });
}

/** What a draw belongs to: the draws of one card count as one card towards CARDS_PER_FRAME. */
export type DrawOwner = object;

interface Waiting {
  /** Tells whether its answer is on screen (when it can tell). */
  isInView: (() => boolean) | undefined;
  owner: DrawOwner | undefined;
  /** How many cards' share of a frame it takes (see queueDraw). */
  weight: number;
}

/** Waiting draws, in turn. */
const waiting = new Map<Draw, Waiting>();
let isTaskPosted = false;
/** Drawing time spent since the last frame. */
let spentMs = 0;
/** The cards drawn since the last frame, each with the share of the frame it took. */
const ownersDrawn = new Map<DrawOwner, number>();
let weightDrawn = 0;
let isFrameAwaited = false;

let isFrameCountAwaited = false;

function countCard(owner: DrawOwner, weight: number): void {
  const share = Math.min(weight, cardLimit());
  const before = ownersDrawn.get(owner) ?? 0;
  if (share > before) {
    ownersDrawn.set(owner, share);
    weightDrawn += share - before;
  }
  // The count is of this frame's cards, whether or not drawing waits for the frame.
  if (isFrameCountAwaited) return;
  isFrameCountAwaited = true;
  nextFrame(() => {
    isFrameCountAwaited = false;
    ownersDrawn.clear();
    weightDrawn = 0;
  });
}

function isOverCardLimit(owner: DrawOwner | undefined, weight: number): boolean {
  if (owner === undefined || weightDrawn === 0) return false;
  const limit = cardLimit();
  const share = Math.min(weight, limit);
  const before = ownersDrawn.get(owner) ?? 0;
  return share > before && weightDrawn + share - before > limit;
}

const nextFrame: (callback: () => void) => void =
  typeof requestAnimationFrame === "function"
    ? (callback) => void requestAnimationFrame(callback)
    : (callback) => void setTimeout(callback, 16);

const postTask: (task: () => void) => void = (() => {
  // setImmediate where it exists (Node, jsdom tests): a message port would keep Node running.
  if (typeof setImmediate === "function") return (task) => void setImmediate(task);
  if (typeof MessageChannel === "function") {
    const channel = new MessageChannel();
    let pending: (() => void) | null = null;
    channel.port1.onmessage = () => {
      const task = pending;
      pending = null;
      task?.();
    };
    return (task) => {
      pending = task;
      channel.port2.postMessage(null);
    };
  }
  return (task) => void setTimeout(task, 0);
})();

function drawOne(draw: Draw): void {
  waiting.delete(draw);
  // Drawn and committed now, alone: React would otherwise batch every waiting answer into one render.
  flushSync(draw);
}

function runTask(): void {
  isTaskPosted = false;
  const start = performance.now();
  let isAnyHeldBack = false;
  for (const [draw, { owner, weight }] of waiting) {
    if (spentMs + performance.now() - start >= FRAME_BUDGET_MS) break;
    // Kept in its place: it goes first after the frame.
    if (isOverCardLimit(owner, weight)) {
      isAnyHeldBack = true;
      continue;
    }
    if (owner !== undefined) countCard(owner, weight);
    drawOne(draw);
  }
  spentMs += performance.now() - start;
  // What still waits is for the next frame.
  if (isAnyHeldBack) spentMs = Math.max(spentMs, FRAME_BUDGET_MS);
  schedule();
}

function schedule(): void {
  if (isTaskPosted || isFrameAwaited || waiting.size === 0) return;
  if (spentMs >= FRAME_BUDGET_MS) {
    isFrameAwaited = true;
    // While the user types, a frame with drawing is followed by one without.
    let framesLeft = isTyping() ? 2 : 1;
    const awaitFrame = () => {
      if (--framesLeft > 0 && isTyping()) return nextFrame(awaitFrame);
      isFrameAwaited = false;
      spentMs = 0;
      schedule();
    };
    nextFrame(awaitFrame);
    return;
  }
  isTaskPosted = true;
  postTask(runTask);
}

/**
 * Queues `draw`; a draw already waiting keeps its place in the queue. `isInView` tells whether its
 * answer is on screen now, for drawInViewNow; `owner` is the live card it draws, if any. `weight`
 * is how many live cards' share of a frame the draw takes (up to CARDS_PER_FRAME: a frame of its
 * own); the heaviest draw of a card in a frame counts for it.
 */
export function queueDraw(
  draw: Draw,
  isInView?: () => boolean,
  owner?: DrawOwner,
  weight = 1,
): void {
  const queued = waiting.get(draw);
  if (queued === undefined) waiting.set(draw, { isInView, owner, weight });
  else queued.weight = Math.max(queued.weight, weight);
  schedule();
}

/**
 * Runs now the waiting draws whose answer is on screen. Called from a layout effect once a view
 * has been laid out (a conversation just opened): their updates are rendered before the browser
 * paints, so the first frame shows them drawn and the rest follow in turn.
 */
export function drawInViewNow(): void {
  let isAnyDrawn = false;
  for (const [draw, { isInView }] of waiting) {
    if (!isInView?.()) continue;
    waiting.delete(draw);
    draw();
    isAnyDrawn = true;
  }
  // Those draws were this frame's drawing: the others wait until it is painted.
  if (isAnyDrawn) spentMs = FRAME_BUDGET_MS;
}

/** Takes `draw` out of the queue (its answer is gone). */
export function cancelDraw(draw: Draw): void {
  waiting.delete(draw);
}

/** Runs every queued draw now (tests, and anything that must show the newest text at once). */
export function flushDraws(): void {
  for (const draw of waiting.keys()) drawOne(draw);
}
