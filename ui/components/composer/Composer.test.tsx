import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useConfigStore } from "../../stores/useConfigStore";
import { resetStores } from "../testing/resetStores";
import { Composer } from "./Composer";

beforeEach(resetStores);
afterEach(cleanup);

const PLACEHOLDER = "输入消息… (Enter 发送，Shift+Enter 换行)";

function setup(props: Partial<{ isStreaming: boolean; disabled: boolean }> = {}) {
  const onSend = vi.fn();
  const onStop = vi.fn();
  const view = render(
    <Composer onSend={onSend} onStop={onStop} isStreaming={false} disabled={false} {...props} />,
  );
  const box = screen.getByPlaceholderText(PLACEHOLDER) as HTMLTextAreaElement;
  const type = (text: string) => fireEvent.change(box, { target: { value: text } });
  const press = (init: KeyboardEventInit & { isComposing?: boolean } = {}) =>
    fireEvent.keyDown(box, { key: "Enter", ...init });
  return { ...view, onSend, onStop, box, type, press };
}

describe("Composer", () => {
  it("sends the trimmed text with Enter and empties the box; inner line breaks stay", () => {
    const { onSend, box, type, press } = setup();
    type("  first line\nsecond line \n");
    press();
    expect(onSend).toHaveBeenCalledWith("first line\nsecond line");
    expect(box.value).toBe("");
  });

  it.each([
    ["Shift+Enter", { shiftKey: true }, "hello"],
    ["Enter while an input method composes", { isComposing: true }, "hello"],
  ])("does not send on %s", (_name, init, text) => {
    const { onSend, box, type, press } = setup();
    type(text);
    press(init);
    expect(onSend).not.toHaveBeenCalled();
    expect(box.value).toBe(text);
  });

  it("sends with Enter whatever Ctrl or Alt is held", () => {
    const { onSend, type, press } = setup();
    type("x");
    press({ ctrlKey: true, altKey: true });
    expect(onSend).toHaveBeenCalledWith("x");
  });

  it("keeps a message of only blanks: send disabled, Enter does nothing", () => {
    const { onSend, box, type, press } = setup();
    type("  \n  ");
    expect((screen.getByTitle("发送 (Enter)") as HTMLButtonElement).disabled).toBe(true);
    press();
    expect(onSend).not.toHaveBeenCalled();
    expect(box.value).toBe("  \n  ");
  });

  it("while streaming shows the stop button, keeps typing possible and keeps the text on Enter", () => {
    const { onSend, onStop, box, type, press } = setup({ isStreaming: true });
    expect(screen.queryByTitle("发送 (Enter)")).toBeNull();
    type("next");
    press();
    expect(onSend).not.toHaveBeenCalled();
    expect(box.value).toBe("next");
    fireEvent.click(screen.getByTitle("停止生成"));
    expect(onStop).toHaveBeenCalledOnce();
  });

  it("is disabled without an enabled model, even with text typed", () => {
    const { onSend, box, type, press } = setup({ disabled: true });
    type("hello");
    expect(box.disabled).toBe(true);
    expect((screen.getByTitle("发送 (Enter)") as HTMLButtonElement).disabled).toBe(true);
    press();
    expect(onSend).not.toHaveBeenCalled();
  });

  it.each([
    [80, false],
    [81, true],
  ])("previews a global system prompt of %i characters (ellipsis: %s)", (length, hasEllipsis) => {
    const prompt = "提".repeat(length);
    useConfigStore.getState().updateSettings({ globalSystemPrompt: prompt });
    setup();
    const preview = screen.getByText("System:", { exact: false });
    expect(preview.textContent).toBe(`System: ${"提".repeat(80)}${hasEllipsis ? "…" : ""}`);
  });

  it("quick settings write each change to the stored settings at once", () => {
    setup();
    fireEvent.click(screen.getByTitle("输入参数设置"));
    const [tokensPerDot, dotSize, temperature] = screen.getAllByRole("slider");
    fireEvent.change(dotSize, { target: { value: "14" } });
    fireEvent.change(tokensPerDot, { target: { value: "5" } });
    fireEvent.change(temperature, { target: { value: "1.3" } });
    fireEvent.change(screen.getByRole("spinbutton"), { target: { value: "" } });
    expect(useConfigStore.getState().settings).toMatchObject({
      dotSize: 14,
      tokensPerDot: 5,
      temperature: 1.3,
      maxTokens: 0,
    });
    screen.getByText("14px");
    screen.getByText("1.3");
  });
});
