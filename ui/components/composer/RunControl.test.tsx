import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetStores } from "../testing/resetStores";
import { Composer } from "./Composer";

beforeEach(resetStores);
afterEach(cleanup);

function setup() {
  const onRun = vi.fn();
  render(
    <Composer
      onSend={vi.fn()}
      onStop={vi.fn()}
      onRun={onRun}
      isStreaming={false}
      disabled={false}
    />,
  );
  const box = screen.getByPlaceholderText(/输入消息/) as HTMLTextAreaElement;
  fireEvent.change(box, { target: { value: "  测一测  " } });
  fireEvent.click(screen.getByTitle("重复运行 ×N"));
  const count = screen.getByLabelText("重复次数") as HTMLInputElement;
  const warmup = screen.getByLabelText("预热") as HTMLInputElement;
  return { onRun, box, count, warmup };
}

describe("run control", () => {
  it.each([
    [4, false],
    [5, true],
  ])("with %d repetitions proposes warm-up %s", (n, expected) => {
    const { count, warmup } = setup();
    fireEvent.change(count, { target: { value: String(n) } });
    expect(warmup.checked).toBe(expected);
  });

  it("starts the run with the trimmed text and the chosen options, and empties the box", () => {
    const { onRun, box, count, warmup } = setup();
    fireEvent.change(count, { target: { value: "500" } });
    fireEvent.click(warmup); // the user's choice outlives the count's proposal
    fireEvent.change(screen.getByLabelText("方式"), { target: { value: "oneByOne" } });
    fireEvent.change(screen.getByLabelText("间隔（秒）"), { target: { value: "1.5" } });
    fireEvent.click(screen.getByRole("button", { name: /开始 100 次测试/ }));
    expect(onRun).toHaveBeenCalledWith("测一测", {
      repetitions: 100,
      mode: "oneByOne",
      pauseMs: 1500,
      warmup: false,
    });
    expect(box.value).toBe("");
  });
});
