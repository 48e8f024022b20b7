import { afterEach, describe, expect, it, vi } from "vitest";
import { getBoot } from "./boot";
import { BOOT_AFTER_CALLS_PATH, UNANSWERED_CALLS_KEY, bootAfterPreviousPage } from "./previousPage";

afterEach(() => {
  delete window.__VELMORA_BOOT__;
  sessionStorage.clear();
  vi.restoreAllMocks();
});

const staleBoot = () => ({
  dataKey: "key",
  history: { sessions: [], currentSessionId: null, open: null },
});
const freshHistory = { sessions: [{ id: "s" }], currentSessionId: "s", open: null };

function answering(body: unknown, status = 200) {
  return vi.fn(async (_url: string) => new Response(JSON.stringify(body), { status }));
}

describe("the boot data after a previous page", () => {
  it("is read again once the calls the previous page left are in, and the note goes", async () => {
    // As the bridge gives it: frozen.
    window.__VELMORA_BOOT__ = Object.freeze(staleBoot());
    sessionStorage.setItem(UNANSWERED_CALLS_KEY, JSON.stringify({ page: "p 1", calls: [7, 9] }));
    const fetchNow = answering({ history: freshHistory });
    await bootAfterPreviousPage(fetchNow as unknown as typeof fetch);
    expect(fetchNow).toHaveBeenCalledTimes(1);
    const url = new URL(fetchNow.mock.calls[0][0], "http://host");
    expect(url.pathname).toBe(BOOT_AFTER_CALLS_PATH);
    expect(url.searchParams.get("page")).toBe("p 1");
    expect(url.searchParams.get("calls")).toBe("7,9");
    expect(getBoot()).toEqual({ dataKey: "key", history: freshHistory });
    expect(sessionStorage.getItem(UNANSWERED_CALLS_KEY)).toBeNull();
  });

  it.each([
    ["no note", null],
    ["a note without calls", JSON.stringify({ page: "p", calls: [] })],
    ["a note that is not one", "{not json"],
    ["a note without a page", JSON.stringify({ calls: [1] })],
  ])("stays as it came with %s", async (_case, note) => {
    window.__VELMORA_BOOT__ = staleBoot();
    if (note !== null) sessionStorage.setItem(UNANSWERED_CALLS_KEY, note);
    const fetchNow = answering({ history: freshHistory });
    await bootAfterPreviousPage(fetchNow as unknown as typeof fetch);
    expect(fetchNow).not.toHaveBeenCalled();
    expect(getBoot()).toEqual(staleBoot());
    expect(sessionStorage.getItem(UNANSWERED_CALLS_KEY)).toBeNull();
  });

  it.each([
    ["a refusal", answering("not logged in", 403)],
    ["a lost connection", vi.fn(async () => Promise.reject(new TypeError("Failed to fetch")))],
  ])("stays as it came when the host answers with %s", async (_case, fetchNow) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    window.__VELMORA_BOOT__ = staleBoot();
    sessionStorage.setItem(UNANSWERED_CALLS_KEY, JSON.stringify({ page: "p", calls: [3] }));
    await bootAfterPreviousPage(fetchNow as unknown as typeof fetch);
    expect(fetchNow).toHaveBeenCalledTimes(1);
    expect(getBoot()).toEqual(staleBoot());
  });
});
