import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { flushDraws } from "./drawQueue";
import { MarkdownAnswer } from "./MarkdownAnswer";
import { RICH_ANSWER } from "./sampleAnswers";

// Counts how often the Markdown library renders, and which text, while an answer streams.
const rendered = vi.hoisted(() => [] as string[]);
vi.mock("react-markdown", async (importOriginal) => {
  const library = await importOriginal<typeof import("react-markdown")>();
  return {
    ...library,
    default: (props: Parameters<typeof library.default>[0]) => {
      rendered.push(String(props.children));
      return library.default(props);
    },
  };
});

afterEach(cleanup);

describe("MarkdownAnswer while streaming", () => {
  it("renders finished blocks once and re-renders only the growing tail", () => {
    const { rerender } = render(<MarkdownAnswer content="" isStreaming />);
    const lines = RICH_ANSWER.split(/(?<=\n)/);
    let received = "";
    let mostPerUpdate = 0;
    for (const line of lines) {
      received += line;
      rendered.length = 0;
      rerender(<MarkdownAnswer content={received} isStreaming />);
      act(flushDraws);
      mostPerUpdate = Math.max(mostPerUpdate, rendered.length);
      // What was rendered is the end of the answer, never a finished block further up.
      expect(received.endsWith(rendered.join(""))).toBe(true);
    }
    // A line adds to the last block and may start one more; nothing else is rendered again.
    expect(mostPerUpdate).toBeLessThanOrEqual(3);
  });
});
