import { Fragment, useContext, useEffect, useRef, useState } from "react";
import { CardDrawOwner } from "./cardDrawOwner";
import { cancelDraw, queueDraw } from "./drawQueue";
import { HastBlock } from "./HastBlock";
import { MarkdownBlock } from "./MarkdownBlock";
import {
  isMarkdownWorkerUsable,
  openWorkerAnswer,
  type ReadyBlock,
  type WorkerAnswer,
} from "./markdownWorkerClient";
import { useMarkdownBlocks } from "./useMarkdownBlocks";

/**
 * An answer's text rendered as Markdown: cut into blocks while it grows (finished blocks are then
 * rendered once), in one go when it is finished. A growing answer is cut and its blocks made in
 * the Markdown worker where one can run, so the page only draws them. This module carries the
 * whole Markdown stack and is loaded on its own (see markdownLoader).
 */
export function MarkdownText({
  text,
  isGrowing,
  isFinal = false,
}: {
  text: string;
  isGrowing: boolean;
  /** The text is the answer's last: the worker may let go of it once its blocks are back. */
  isFinal?: boolean;
}) {
  const [isWorkerUsed, setWorkerUsed] = useState(() => isGrowing && isMarkdownWorkerUsable());
  if (isWorkerUsed) {
    return <WorkerBlocks text={text} isFinal={isFinal} onFailure={() => setWorkerUsed(false)} />;
  }
  return <PageBlocks text={text} isGrowing={isGrowing} />;
}

function PageBlocks({ text, isGrowing }: { text: string; isGrowing: boolean }) {
  const blocks = useMarkdownBlocks(text, isGrowing);
  return blocks.map((block, index) => (
    <Fragment key={index}>
      {index > 0 && "\n"}
      <MarkdownBlock text={block} />
    </Fragment>
  ));
}

/**
 * The blocks the worker made for the newest text handed to it. They are drawn in the answer's turn
 * of the draw queue, so drawing them stays within the time per frame every answer shares.
 */
function WorkerBlocks({
  text,
  isFinal,
  onFailure,
}: {
  text: string;
  isFinal: boolean;
  onFailure: () => void;
}) {
  const [drawn, setDrawn] = useState<ReadyBlock[]>([]);
  const answer = useRef<WorkerAnswer | null>(null);
  const failure = useRef(onFailure);
  failure.current = onFailure;
  const owner = useContext(CardDrawOwner);
  useEffect(() => {
    let ready: ReadyBlock[] = [];
    const draw = () => setDrawn(ready);
    const opened = openWorkerAnswer(
      (blocks) => {
        ready = blocks;
        queueDraw(draw, undefined, owner);
      },
      () => failure.current(),
    );
    answer.current = opened;
    return () => {
      cancelDraw(draw);
      opened.close();
      answer.current = null;
    };
  }, [owner]);
  // After the effect above on mounting, so the answer is open when its first text goes.
  useEffect(() => answer.current?.update(text), [text]);
  // After the update above, so the last text goes before the worker is told it is the last.
  useEffect(() => {
    if (isFinal) answer.current?.finish();
  }, [isFinal]);
  return drawn.map((block, index) => (
    <Fragment key={index}>
      {index > 0 && "\n"}
      <HastBlock tree={block.tree} />
    </Fragment>
  ));
}
