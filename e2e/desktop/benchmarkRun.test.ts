import { mkdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { By, type WebDriver } from "selenium-webdriver";
import { describe, expect, it } from "vitest";
import type { Sim } from "../helpers/servers";
import { invoke } from "./desktopSession";
import type { DesktopApp } from "./helpers/desktopApp";
import { useDesktopWindow } from "./helpers/useDesktopApp";
import { cancelSaveDialog, findSaveDialog, saveInDialogAs } from "./helpers/saveDialog";
import {
  addModel,
  button,
  byLabel,
  click,
  closeModelDialog,
  fill,
  find,
  MESSAGE_BOX,
  ROUNDS,
  screenshotWhenDrawn,
} from "./helpers/userVerbs";

// A run in the real window: the host clocks every repetition, the table summarises them. A model
// whose every request fails shows as errors, never as figures.

const PACED = { ttftMs: 300, tps: 50, chunk: 2, len: 100, usage: 137 };
const PACED_MODEL = `sim?ttft=${PACED.ttftMs}&tps=${PACED.tps}&chunk=${PACED.chunk}&len=${PACED.len}&usage=${PACED.usage}`;
const FAILING_MODEL = "sim?fault=status:500";
const REPETITIONS = 3;

let sim: Sim;
let app: DesktopApp;
let session: WebDriver;

useDesktopWindow(
  { keyStorage: "keyring", session: () => session, failureShot: () => "failed-run" },
  (started) => ({ sim, app, session } = started),
);

/** A model's row of the run table: each figure's median (null where none) and the errors. */
async function rowOf(name: string): Promise<Record<string, string | null>> {
  return session.executeScript(
    `const row = [...document.querySelectorAll("[data-testid=run-table] tbody tr")].find(
       (r) => r.querySelector("th").textContent.includes(arguments[0]));
     const cells = {};
     for (const td of row.querySelectorAll("td[data-figure]")) {
       cells[td.dataset.figure] =
         td.dataset.figure === "errors" ? td.textContent : td.dataset.median || null;
     }
     cells.n = row.querySelector("th").textContent;
     return cells;`,
    name,
  );
}

describe("a run in the window", () => {
  it("repeats a message per model and shows the table, without a round", async () => {
    await click(session, button("打开模型配置"));
    await addModel(session, {
      preset: "OpenAI",
      name: "Paced",
      baseUrl: `${sim.origin}/v1`,
      model: PACED_MODEL,
    });
    await addModel(session, {
      preset: "OpenAI",
      name: "Failing",
      baseUrl: `${sim.origin}/v1`,
      model: FAILING_MODEL,
    });
    await closeModelDialog(session);
    await fill(await find(session, MESSAGE_BOX), "量三次");
    await click(session, button("重复运行 ×N"));
    await fill(await find(session, byLabel("重复次数")), String(REPETITIONS));
    await click(session, button(`开始 ${REPETITIONS} 次测试`));
    await find(session, By.css("section[data-run-status=done]"), 60_000);
    expect(await session.findElements(ROUNDS)).toHaveLength(0);
  });

  it("gives the paced figures from the host's times and counts the failures", async () => {
    const paced = await rowOf("Paced");
    expect(paced.n).toContain(`N=${REPETITIONS}`);
    const ttft = Number(paced.ttft);
    expect(ttft).toBeGreaterThanOrEqual(PACED.ttftMs);
    expect(ttft).toBeLessThan(PACED.ttftMs + 1500);
    // Speeds count the provider's tokens: the pacing in those is tps × count / estimated length.
    const pacedDecode = (PACED.tps * PACED.usage) / PACED.len;
    expect(Number(paced.decodeTps)).toBeGreaterThan(pacedDecode * 0.75);
    expect(Number(paced.decodeTps)).toBeLessThan(pacedDecode * 1.25);
    expect(Number(paced.outputTokens)).toBe(PACED.usage);
    expect(paced.errors).toBe("0");

    const failing = await rowOf("Failing");
    expect(failing.errors).toBe(String(REPETITIONS));
    expect(failing.ttft).toBeNull();
    expect(failing.avgTps).toBeNull();
  });

  it("saves an export where the user chooses in the window's save dialog", async () => {
    const folder = join(app.root, "exports");
    mkdirSync(folder, { recursive: true });
    const target = join(folder, "run.csv");
    await click(session, button("CSV"));
    await findSaveDialog();
    // The page goes on answering while the dialog is open: the host's loop is not held.
    expect(await session.executeScript("return document.title")).toBe("Velmora");
    await saveInDialogAs(target);
    await find(session, button(`已保存到 ${target}`));

    expect(statSync(target).mode & 0o777).toBe(0o600);
    const csv = readFileSync(target, "utf8");
    expect(csv.startsWith("\uFEFF")).toBe(true);
    const [header, ...rows] = csv.slice(1).trim().split("\r\n");
    const columns = header.split(",");
    expect(rows).toHaveLength(REPETITIONS * 2);
    const names = rows.map((row) => row.split(",")[columns.indexOf("model_name")]);
    expect(names.filter((n) => n === "Paced")).toHaveLength(REPETITIONS);
    const pacedTokens = rows
      .filter((row) => row.includes("Paced"))
      .map((row) => Number(row.split(",")[columns.indexOf("output_tokens")]));
    expect(pacedTokens).toEqual(Array(REPETITIONS).fill(PACED.usage));
    expect(csv).toContain(new URL(sim.origin).host);
  });

  it("saves nothing when the dialog is cancelled, and the chart as a PNG", async () => {
    const target = join(app.root, "exports", "chart.png");
    await find(session, By.css("[data-testid=run-chart] canvas"));
    await click(session, button("PNG"));
    await cancelSaveDialog();
    await session.sleep(300);
    expect(await session.findElements(button(`已保存到 ${target}`))).toHaveLength(0);
    expect(await session.findElements(By.css("[role=alert]"))).toHaveLength(0);

    await click(session, button("PNG"));
    await saveInDialogAs(target);
    await find(session, button(`已保存到 ${target}`));
    const png = readFileSync(target);
    expect(png.subarray(0, 8).toString("hex")).toBe("89504e470d0a1a0a");
    // IHDR: the picture has the chart's size (at least the drawn width, 260 px high or more).
    expect(png.readUInt32BE(16)).toBeGreaterThan(300);
    expect(png.readUInt32BE(20)).toBeGreaterThanOrEqual(260);
    await screenshotWhenDrawn(session, "run-table");
  });

  it("saves a text too long for one page message, and refuses a name with a path", async () => {
    const target = join(app.root, "exports", "long.md");
    // Over the size the window parses on its main thread: routed on a worker, then the dialog.
    const text = "# 长文本\n" + "速度与质量之间的取舍。\n".repeat(20_000);
    const saving = invoke(session, "save_text_file", {
      name: "long.md",
      text,
      kind: "text/markdown",
    });
    await saveInDialogAs(target);
    expect(await saving).toEqual({ ok: true, value: target });
    expect(readFileSync(target, "utf8")).toBe(text);

    expect(
      await invoke(session, "save_text_file", {
        name: "../x.md",
        text: "x",
        kind: "text/markdown",
      }),
    ).toEqual({
      ok: false,
      error: "argument `name` of command `save_text_file`: expected a plain file name",
    });
  });
});
