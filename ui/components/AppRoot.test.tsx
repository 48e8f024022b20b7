import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { useConfigStore } from "../stores/useConfigStore";
import { useSessionStore } from "../stores/useSessionStore";
import { AppRoot } from "./AppRoot";
import { addModels, resetStores } from "./testing/resetStores";

beforeAll(() => {
  // jsdom lays nothing out; the view only asks for the end marker to be shown.
  Element.prototype.scrollIntoView = () => {};
});
beforeEach(resetStores);
afterEach(cleanup);

const sessions = () => useSessionStore.getState().sessions;
const rowTitles = () =>
  [...document.querySelectorAll("li[data-session-id]")].map((r) => r.textContent);
const composerBox = () => screen.getByPlaceholderText(/输入消息/) as HTMLTextAreaElement;

describe("AppRoot", () => {
  it("creates one session on a first start and shows the setup screen with a disabled composer", () => {
    render(<AppRoot />);
    expect(sessions().map((s) => s.title)).toEqual(["新对话"]);
    expect(useSessionStore.getState().currentSessionId).toBe(sessions()[0].id);
    screen.getByRole("heading", { name: "先配置模型" });
    screen.getByText("点击左侧「模型配置」添加至少一个 LLM，然后即可开始对话");
    expect(composerBox().disabled).toBe(true);
  });

  it("creates no session when stored sessions exist", () => {
    useSessionStore.getState().createSession();
    useSessionStore.getState().createSession();
    render(<AppRoot />);
    expect(sessions()).toHaveLength(2);
  });

  it("switches from setup to start screen when a model is enabled, and back when all are disabled", () => {
    const [alpha] = addModels("Alpha");
    useConfigStore.getState().toggleEnabled(alpha.id);
    render(<AppRoot />);
    screen.getByRole("heading", { name: "先配置模型" });
    act(() => useConfigStore.getState().toggleEnabled(alpha.id));
    screen.getByRole("heading", { name: "开始对话" });
    screen.getByText("已启用 1 个模型。输入消息，同时测试所有模型的速度与质量。");
    expect(composerBox().disabled).toBe(false);
  });

  it("keeps showing a conversation after every model is disabled; only the composer is disabled", () => {
    const [alpha] = addModels("Alpha");
    const store = useSessionStore.getState();
    const sessionId = store.createSession();
    store.addRound(sessionId, "question", [alpha.id]);
    render(<AppRoot />);
    act(() => useConfigStore.getState().toggleEnabled(alpha.id));
    screen.getByText("question", { selector: "section p" });
    expect(screen.queryByRole("heading", { name: "先配置模型" })).toBeNull();
    expect(composerBox().disabled).toBe(true);
  });

  it("after the last session is deleted shows the empty screen and creates none by itself", () => {
    addModels("Alpha");
    render(<AppRoot />);
    fireEvent.click(screen.getByTitle("删除对话"));
    expect(sessions()).toEqual([]);
    screen.getByText("暂无对话历史");
    screen.getByRole("heading", { name: "开始对话" });
    expect(sessions()).toEqual([]);
  });

  it("opens the model dialog from the setup screen and closes it on Escape", () => {
    render(<AppRoot />);
    fireEvent.click(screen.getByRole("button", { name: "打开模型配置" }));
    screen.getByRole("dialog");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows a storage warning per store without blocking the window, each dismissed alone", () => {
    render(<AppRoot />);
    act(() =>
      useSessionStore.setState({
        storageWarnings: { "velmora-sessions": "存储空间已满", "velmora-config": "磁盘为只读" },
      }),
    );
    const [history, settings] = screen.getAllByRole("status");
    within(history).getByText("对话记录未保存");
    within(history).getByText("存储空间已满");
    within(settings).getByText("模型设置未保存");
    within(settings).getByText("磁盘为只读");
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(within(history).getByRole("button", { name: "关闭" }));
    expect(screen.getAllByRole("status")).toHaveLength(1);
    screen.getByText("磁盘为只读");
  });
});

describe("SessionSidebar", () => {
  it("creates sessions at the top, deletes a row without selecting it, and collapses", () => {
    render(<AppRoot />);
    fireEvent.click(screen.getByRole("button", { name: "新对话" }));
    const [newest] = sessions();
    expect(rowTitles()).toEqual(["新对话", "新对话"]);
    const rows = document.querySelectorAll("li[data-session-id]");
    expect(rows[0].getAttribute("aria-current")).toBe("true");
    fireEvent.click(within(rows[1] as HTMLElement).getByTitle("删除对话"));
    expect(sessions().map((s) => s.id)).toEqual([newest.id]);
    expect(useSessionStore.getState().currentSessionId).toBe(newest.id);

    fireEvent.click(screen.getByRole("button", { name: "收起" }));
    expect(screen.queryByText("Velmora")).toBeNull();
    expect(document.querySelector("li[data-session-id]")).toBeNull();
    fireEvent.click(screen.getByTitle("新对话"));
    expect(sessions()).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "展开" }));
    expect(rowTitles()).toHaveLength(2);
  });
});
