import { act, cleanup, render } from "@testing-library/react";
import Markdown from "react-markdown";
import { afterEach, describe, expect, it, vi } from "vitest";
import { flushDraws } from "./drawQueue";
import { MarkdownAnswer } from "./MarkdownAnswer";
import { withOpenMathAsSource } from "./openMath";
import { MARKDOWN_COMPONENTS } from "./markdownComponents";
import { REHYPE_PLUGINS, REMARK_PLUGINS } from "./markdownPlugins";
import { LATE_SETTLING_ANSWER, LIST_MERGE_ANSWER, RICH_ANSWER } from "./sampleAnswers";

afterEach(cleanup);

/** The answer rendered in one piece, as the library would draw the whole text. */
function wholeHtml(text: string): string {
  const { container, unmount } = render(
    <Markdown
      remarkPlugins={REMARK_PLUGINS}
      rehypePlugins={REHYPE_PLUGINS}
      components={MARKDOWN_COMPONENTS}
    >
      {text}
    </Markdown>,
  );
  const html = container.innerHTML;
  unmount();
  return html;
}

function answerHtml(container: HTMLElement): string {
  const answer = container.querySelector(".markdown-answer")!;
  const copy = answer.cloneNode(true) as HTMLElement;
  copy.querySelector("[data-testid=stream-caret]")?.remove();
  // React leaves an empty style attribute where an updated element lost its inline style.
  for (const el of copy.querySelectorAll('[style=""]')) el.removeAttribute("style");
  return copy.innerHTML;
}

/** Cuts a text into pieces of varying sizes, like the chunks of a stream. */
function pieces(text: string): string[] {
  const sizes = [1, 3, 7, 2, 11, 5, 17];
  const out: string[] = [];
  for (let at = 0, i = 0; at < text.length; i++) {
    const size = sizes[i % sizes.length];
    out.push(text.slice(at, at + size));
    at += size;
  }
  return out;
}

describe("MarkdownAnswer streaming", () => {
  it("shows a display formula as its source until its closing mark arrives", () => {
    const open = "面积：\n\n$$\n\\frac{a}{";
    const { container, rerender } = render(<MarkdownAnswer content={open} isStreaming />);
    act(flushDraws);
    expect(container.querySelector(".katex, .katex-error")).toBeNull();
    expect(container.textContent).toContain("$$");
    expect(container.textContent).toContain("\\frac{a}{");
    rerender(<MarkdownAnswer content={`${open}b}\n$$\n`} isStreaming />);
    act(flushDraws);
    expect(container.querySelector(".katex-display")).not.toBeNull();
  });

  it.each([
    ["a rich answer", RICH_ANSWER],
    ["lists that join across blank lines", LIST_MERGE_ANSWER],
    ["blocks settled by later lines", LATE_SETTLING_ANSWER],
  ])(
    "renders %s piece by piece exactly as the whole text",
    (_name, text) => {
      const { container, rerender } = render(<MarkdownAnswer content="" isStreaming />);
      let received = "";
      for (const [index, piece] of pieces(text).entries()) {
        received += piece;
        rerender(<MarkdownAnswer content={received} isStreaming />);
        act(flushDraws);
        // Every piece is rendered; in long answers every other one is compared (a whole render is
        // the slow part).
        // A display formula still open is shown as its source until it closes.
        if (index % 2 === 0 || text.length < 300) {
          expect(answerHtml(container)).toBe(wholeHtml(withOpenMathAsSource(received)));
        }
      }
      rerender(<MarkdownAnswer content={received} isStreaming={false} />);
      act(flushDraws);
      expect(answerHtml(container)).toBe(wholeHtml(text));
    },
    60_000,
  );
});

describe("MarkdownAnswer faces", () => {
  it("shows the waiting dots before text, the caret while live, and the no-content note", () => {
    const { container, rerender, getByText, queryByText } = render(
      <MarkdownAnswer content="" isStreaming />,
    );
    getByText("等待响应…");
    rerender(<MarkdownAnswer content="hello" isStreaming />);
    expect(queryByText("等待响应…")).toBeNull();
    expect(container.querySelector("[data-testid=stream-caret]")).not.toBeNull();
    rerender(<MarkdownAnswer content="hello" isStreaming={false} />);
    expect(container.querySelector("[data-testid=stream-caret]")).toBeNull();
    rerender(<MarkdownAnswer content="" isStreaming={false} />);
    getByText("暂无内容");
  });

  it("renders tables, math, highlighted code with a copy button, and safe links", () => {
    const { container } = render(<MarkdownAnswer content={RICH_ANSWER} isStreaming={false} />);
    expect(container.querySelectorAll("th")).toHaveLength(3);
    for (const th of container.querySelectorAll("th")) expect(th.getAttribute("style")).toBeNull();
    expect(container.querySelector(".katex")).not.toBeNull();
    expect(container.querySelector(".katex-display")).not.toBeNull();
    const python = container.querySelector("code.language-python.hljs")!;
    expect(python.querySelector("span")).not.toBeNull();
    // Only the block that names a language has a copy button.
    expect(container.querySelectorAll("button[title=复制代码]")).toHaveLength(1);
    const link = container.querySelector("a")!;
    expect(link.getAttribute("href")).toBe("https://example.com/docs");
    expect(link.getAttribute("target")).toBe("_blank");
    expect(link.getAttribute("rel")).toBe("noopener noreferrer");
    expect(container.querySelectorAll("a")).toHaveLength(1);
    expect(container.textContent).toContain("<b>HTML 不会被解释</b>");
    expect(container.querySelector("b")).toBeNull();
    expect(container.querySelector("ol")?.hasAttribute("start")).toBe(false);
  });

  // Formulas are drawn as HTML only; what reads them out gets their source instead.
  it.each([
    ["inline", "速度 $v = \\frac{N}{t}$ 恒定", "SPAN", "v = \\frac{N}{t}"],
    ["display", "$$\n\\sum_{i=1}^{n} x_i\n$$", "DIV", "\\sum_{i=1}^{n} x_i"],
    ["fenced math block", "```math\na^2 + b^2\n```", "DIV", "a^2 + b^2"],
    ["a formula KaTeX cannot parse", "$\\frac{1}{$", "SPAN", "\\frac{1}{"],
  ])("typesets %s math as labelled HTML without MathML", (_case, text, tag, source) => {
    const { container } = render(<MarkdownAnswer content={text} isStreaming={false} />);
    const formulas = container.querySelectorAll("[role=math]");
    expect(formulas).toHaveLength(1);
    expect(formulas[0].tagName).toBe(tag);
    expect(formulas[0].getAttribute("aria-label")).toBe(source);
    expect(formulas[0].querySelector(".katex, .katex-error")).not.toBeNull();
    expect(container.querySelector("math, .katex-mathml")).toBeNull();
  });

  it("copies a block's plain source and shows the check mark for two seconds", async () => {
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (text: string) => void written.push(text) },
    });
    const { container } = render(
      <MarkdownAnswer content={"```js\nconst a = 1;\n```\n"} isStreaming={false} />,
    );
    const button = container.querySelector("button[title=复制代码]") as HTMLButtonElement;
    const iconName = () => button.querySelector("svg")!.getAttribute("class");
    expect(iconName()).toContain("lucide-copy");
    vi.useFakeTimers();
    await act(async () => button.click());
    expect(written).toEqual(["const a = 1;"]);
    expect(iconName()).toContain("lucide-check");
    await act(async () => vi.advanceTimersByTime(1500));
    await act(async () => button.click());
    await act(async () => vi.advanceTimersByTime(500));
    expect(iconName()).toContain("lucide-copy");
    vi.useRealTimers();
  });
});
