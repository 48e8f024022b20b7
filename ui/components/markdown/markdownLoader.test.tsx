import { afterEach, expect, it, vi } from "vitest";

const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
const wasActEnvironment = actEnvironment.IS_REACT_ACT_ENVIRONMENT;

afterEach(() => {
  actEnvironment.IS_REACT_ACT_ENVIRONMENT = wasActEnvironment;
  document.body.replaceChildren();
});

it("shows an answer that arrives before the Markdown chunk once the chunk is in", async () => {
  // Fresh modules: the chunk not loaded yet, as in a window whose first message was sent at once.
  vi.resetModules();
  const { createRoot } = await import("react-dom/client");
  const { MarkdownAnswer } = await import("./MarkdownAnswer");
  const { loadedMarkdown, loadMarkdown } = await import("./markdownLoader");
  expect(loadedMarkdown()).toBeNull();
  // Rendered as the page renders, by React's own scheduler (no test act around it).
  actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
  const host = document.body.appendChild(document.createElement("div"));
  const root = createRoot(host);
  root.render(<MarkdownAnswer content="**你好**" isStreaming />);

  await vi.waitFor(() => expect(host.textContent).toContain("等待响应…"));
  // The caret shows the answer is live meanwhile.
  expect(host.querySelector("[data-testid=stream-caret]")).not.toBeNull();

  await loadMarkdown();
  await vi.waitFor(() =>
    expect(host.querySelector(".markdown-answer strong")?.textContent).toBe("你好"),
  );
  root.unmount();
});
