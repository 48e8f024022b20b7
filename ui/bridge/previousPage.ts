import { getBoot, replaceBoot } from "./boot";

// Browser mode: a page that went (a reload) may have sent its last writes just before, on their
// own connections, while this page's boot data was being read; the host may not have had them
// yet. The page channel leaves the calls that page had not had answered in session storage;
// this page then reads its boot data again once the host has routed them, so it starts from
// everything the previous page sent. The key is the one the host's page channel writes.

export const UNANSWERED_CALLS_KEY = "velmora-unanswered-calls";
export const BOOT_AFTER_CALLS_PATH = "/api/boot";

interface Unanswered {
  page: string;
  calls: number[];
}

function takeUnanswered(): Unanswered | null {
  let text: string | null;
  try {
    text = window.sessionStorage.getItem(UNANSWERED_CALLS_KEY);
    window.sessionStorage.removeItem(UNANSWERED_CALLS_KEY);
  } catch {
    return null;
  }
  if (text === null) return null;
  try {
    const { page, calls } = JSON.parse(text) as Partial<Unanswered>;
    if (typeof page !== "string" || !Array.isArray(calls)) return null;
    return { page, calls: calls.filter((call) => Number.isSafeInteger(call) && call > 0) };
  } catch {
    return null;
  }
}

/**
 * Reads the boot data again after the previous page's last calls when it left some; else, or
 * when the host cannot say, the boot data stays as it came.
 */
export async function bootAfterPreviousPage(fetchNow: typeof fetch = fetch): Promise<void> {
  const boot = getBoot();
  if (boot === undefined || typeof window === "undefined") return;
  const unanswered = takeUnanswered();
  if (unanswered === null || unanswered.calls.length === 0) return;
  const query = new URLSearchParams({
    page: unanswered.page,
    calls: unanswered.calls.join(","),
  });
  try {
    const response = await fetchNow(`${BOOT_AFTER_CALLS_PATH}?${query}`, { cache: "no-store" });
    if (!response.ok) return;
    const fresh = (await response.json()) as Record<string, unknown>;
    if (fresh !== null && typeof fresh === "object") replaceBoot({ ...boot, ...fresh });
  } catch (reason) {
    console.error("Velmora: the boot data could not be read again after the last page:", reason);
  }
}
