import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useSessionStore } from "../../stores/useSessionStore";
import { resetStores } from "../testing/resetStores";
import { SessionSidebar, firstFrameRows } from "./SessionSidebar";

beforeEach(resetStores);
afterEach(cleanup);

const rowIds = () =>
  [...document.querySelectorAll<HTMLElement>("li[data-session-id]")].map(
    (row) => row.dataset.sessionId,
  );

describe("the session list", () => {
  it.each([
    ["a window of 800 px", 800, 25],
    ["a window of 1440 px", 1440, 45],
    ["a window of no height", 0, 1],
  ])("draws the rows %s can show in the first frame", (_, height, rows) => {
    expect(firstFrameRows(height)).toBe(rows);
  });

  it("draws the newest sessions first and the others right after the first frame", async () => {
    const store = useSessionStore.getState();
    const ids = Array.from({ length: 200 }, () => store.createSession()).reverse();
    render(<SessionSidebar onOpenConfig={() => {}} />);
    const first = firstFrameRows(window.innerHeight);
    expect(first).toBeLessThan(200);
    expect(rowIds()).toEqual(ids.slice(0, first));
    await act(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0))));
    expect(rowIds()).toEqual(ids);
  });
});
