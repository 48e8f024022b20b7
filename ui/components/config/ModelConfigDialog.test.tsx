import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost, settle } from "../../bridge/testing/fakeHost";
import { resetPageGlobals } from "../../stores/testing/freshStores";
import { useConfigStore } from "../../stores/useConfigStore";
import { addModels, resetStores } from "../testing/resetStores";
import {
  KEY_FILE_COPY_LABEL,
  KEY_FILE_COPY_TRADE_OFF,
  KEY_FILE_IS_HOME_TEXT,
} from "./KeyFileCopySetting";
import { ModelConfigDialog } from "./ModelConfigDialog";

beforeEach(resetStores);
afterEach(cleanup);

const configs = () => useConfigStore.getState().configs;
const saveButton = () => screen.getByRole("button", { name: "保存" }) as HTMLButtonElement;
const field = (label: string) => screen.getByLabelText(label, { exact: true }) as HTMLInputElement;
const type = (label: string, value: string) =>
  fireEvent.change(field(label), { target: { value } });

function open() {
  const onClose = vi.fn();
  render(<ModelConfigDialog onClose={onClose} />);
  return { onClose, dialog: screen.getByRole("dialog") };
}

describe("ModelConfigDialog", () => {
  it("asks for a key it cannot open in the row and the editor, until one is typed", () => {
    const [model] = addModels("Locked");
    useConfigStore.getState().updateConfig(model.id, { apiKey: "", keptApiKey: "enc:v1:AAAA" });
    open();
    const row = screen.getByText("Locked").closest("li")!;
    within(row).getByText("密钥无法解密，请重新输入");
    fireEvent.click(within(row).getByTitle("编辑"));
    expect(screen.getByRole("alert").textContent).toBe("密钥无法解密，请重新输入");
    type("API Key", "sk-new");
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(saveButton());
    expect(configs()[0].apiKey).toBe("sk-new");
    expect(screen.queryByText("密钥无法解密，请重新输入")).toBeNull();
  });

  it("adds a model: Save waits for name, base URL and model, and keeps the texts untrimmed", () => {
    open();
    screen.getByText("暂无配置，点击「添加模型」开始");
    fireEvent.click(screen.getByRole("button", { name: "添加模型" }));
    screen.getByRole("heading", { name: "添加模型" });
    expect(saveButton().disabled).toBe(true);
    type("模型显示名称", " Mine ");
    fireEvent.click(screen.getByRole("button", { name: "Anthropic" }));
    type("Model ID", "   ");
    expect(saveButton().disabled).toBe(true);
    type("Model ID", "claude ");
    type("API Key", "sk-secret");
    expect(saveButton().disabled).toBe(false);
    fireEvent.click(saveButton());
    expect(configs()).toHaveLength(1);
    expect(configs()[0]).toMatchObject({
      name: " Mine ",
      provider: "anthropic",
      baseUrl: "https://api.anthropic.com",
      model: "claude ",
      apiKey: "sk-secret",
      enabled: true,
    });
    expect(screen.queryByRole("heading", { name: "添加模型" })).toBeNull();
  });

  it("a preset replaces only base URL and dialect; Custom empties the URL and marks no dialect", () => {
    open();
    fireEvent.click(screen.getByRole("button", { name: "添加模型" }));
    type("模型显示名称", "Keep");
    type("Model ID", "m");
    fireEvent.click(screen.getByRole("button", { name: "Groq" }));
    expect(field("Base URL").value).toBe("https://api.groq.com/openai/v1");
    expect(screen.getByRole("button", { name: "OpenAI 兼容" }).getAttribute("aria-pressed")).toBe(
      "true",
    );
    fireEvent.click(screen.getByRole("button", { name: "Custom" }));
    expect(field("Base URL").value).toBe("");
    expect(field("模型显示名称").value).toBe("Keep");
    expect(field("Model ID").value).toBe("m");
    for (const name of ["OpenAI 兼容", "Anthropic 原生"]) {
      expect(screen.getByRole("button", { name }).getAttribute("aria-pressed")).toBe("false");
    }
    expect(saveButton().disabled).toBe(true);
  });

  it("masks the API key until the eye is clicked", () => {
    open();
    fireEvent.click(screen.getByRole("button", { name: "添加模型" }));
    expect(field("API Key").type).toBe("password");
    fireEvent.click(screen.getByRole("button", { name: "显示 API Key" }));
    expect(field("API Key").type).toBe("text");
    fireEvent.click(screen.getByRole("button", { name: "隐藏 API Key" }));
    expect(field("API Key").type).toBe("password");
  });

  it.each([
    ["   ", true],
    ["{not json", true],
    ['{"a": 1}', false],
    ["", false],
  ])("extra parameters %j are flagged as invalid JSON: %s", (text, isInvalid) => {
    open();
    fireEvent.click(screen.getByRole("button", { name: "添加模型" }));
    fireEvent.click(screen.getByRole("button", { name: "高级设置" }));
    type("额外请求参数", text);
    expect(screen.queryByText("JSON 格式不正确，保存时将被忽略") !== null).toBe(isInvalid);
  });

  it("edits a model: toggling it meanwhile and saving stores the working copy's enabled", () => {
    const [model] = addModels("Alpha");
    open();
    const row = screen.getByText("Alpha").closest("li")!;
    fireEvent.click(within(row).getByTitle("编辑"));
    screen.getByRole("heading", { name: "编辑模型" });
    expect(screen.queryByRole("button", { name: "添加模型" })).toBeNull();
    fireEvent.click(within(row).getByTitle("点击禁用"));
    expect(configs()[0].enabled).toBe(false);
    type("模型显示名称", "Alpha 2");
    fireEvent.click(saveButton());
    expect(configs()[0]).toMatchObject({ id: model.id, name: "Alpha 2", enabled: true });
  });

  it("deleting the model being edited keeps the editor; Save then changes nothing", () => {
    addModels("Alpha", "Beta");
    open();
    const alpha = screen.getByText("Alpha").closest("li")!;
    fireEvent.click(within(alpha).getByTitle("编辑"));
    fireEvent.click(within(alpha).getByTitle("删除"));
    expect(configs().map((c) => c.name)).toEqual(["Beta"]);
    expect(field("模型显示名称").value).toBe("Alpha");
    fireEvent.click(saveButton());
    expect(configs().map((c) => c.name)).toEqual(["Beta"]);
    expect(screen.queryByRole("heading", { name: "编辑模型" })).toBeNull();
  });

  it("picks an icon and a colour; the grid closes after a pick", () => {
    open();
    fireEvent.click(screen.getByRole("button", { name: "添加模型" }));
    fireEvent.click(screen.getByRole("button", { name: "选择图标" }));
    fireEvent.click(within(screen.getByTestId("icon-grid")).getByText("🦊"));
    expect(screen.queryByTestId("icon-grid")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "#f472b6" }));
    type("模型显示名称", "Fox");
    type("Base URL", "http://127.0.0.1:1/v1");
    type("Model ID", "m");
    fireEvent.click(saveButton());
    expect(configs()[0]).toMatchObject({ icon: "🦊", color: "#f472b6" });
  });

  it("writes the global system prompt on every edit", () => {
    open();
    fireEvent.change(screen.getByLabelText("全局 System Prompt"), {
      target: { value: "Be brief" },
    });
    expect(useConfigStore.getState().settings.globalSystemPrompt).toBe("Be brief");
  });

  it("closes on Escape, on the close button and on the backdrop", () => {
    const { onClose } = open();
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    fireEvent.click(screen.getByTestId("dialog-backdrop"));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("keeps keyboard focus inside while open", () => {
    addModels("Alpha");
    const { dialog } = open();
    expect(document.activeElement).toBe(dialog);
    const focusables = [...dialog.querySelectorAll<HTMLElement>("button, textarea")];
    const first = focusables[0];
    const last = focusables[focusables.length - 1];
    last.focus();
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(last);
  });
});

describe("the data key's file copy in the settings", () => {
  afterEach(() => resetPageGlobals());

  async function withHost(copy: FakeHost["dataKeyFileCopy"]) {
    const host = new FakeHost();
    host.dataKeyFileCopy = copy;
    window.__VELMORA_IPC__ = host;
    open();
    // The bridge module loads on first use: wait for the question, then for its answer.
    await waitFor(() => expect(host.calls.map((call) => call.cmd)).toContain("data_key_file_copy"));
    await act(() => settle());
    return host;
  }
  const copySwitch = () => screen.getByRole("switch", { name: KEY_FILE_COPY_LABEL });

  it("is off until turned on, says what it costs, and turns off again", async () => {
    const host = await withHost("off");
    expect(copySwitch().getAttribute("aria-checked")).toBe("false");
    screen.getByText(KEY_FILE_COPY_TRADE_OFF);
    fireEvent.click(copySwitch());
    await act(() => settle());
    expect(host.calls.at(-1)).toEqual({ cmd: "data_key_file_copy", args: { isOn: true } });
    expect(copySwitch().getAttribute("aria-checked")).toBe("true");
    fireEvent.click(copySwitch());
    await act(() => settle());
    expect(host.calls.at(-1)).toEqual({ cmd: "data_key_file_copy", args: { isOn: false } });
    expect(copySwitch().getAttribute("aria-checked")).toBe("false");
  });

  it("shows the host's reason when a change is refused and keeps the switch as it was", async () => {
    const host = await withHost("on");
    host.dataKeyFileCopyFailure =
      "系统密钥环本次没有响应，本机副本是现在唯一能打开已保存密钥的地方，暂不删除";
    fireEvent.click(copySwitch());
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe(host.dataKeyFileCopyFailure);
    expect(copySwitch().getAttribute("aria-checked")).toBe("true");
  });

  it("says where the key lives when the file is its only home, with no switch", async () => {
    await withHost("file_is_home");
    screen.getByText(KEY_FILE_IS_HOME_TEXT);
    expect(screen.queryByRole("switch", { name: KEY_FILE_COPY_LABEL })).toBeNull();
  });

  it.each<["no_key" | "no bridge"]>([["no_key"], ["no bridge"]])(
    "is not shown with %s",
    async (without) => {
      if (without === "no_key") await withHost("no_key");
      else open();
      await act(() => settle());
      expect(screen.queryByText(KEY_FILE_COPY_TRADE_OFF)).toBeNull();
      expect(screen.queryByRole("switch", { name: KEY_FILE_COPY_LABEL })).toBeNull();
    },
  );
});
