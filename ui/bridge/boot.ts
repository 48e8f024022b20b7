// Boot data the host gives its own page: the data key for API keys at rest and, when the host
// keeps the stores durably, the current store texts. Never logged.

export type StoreKey = "velmora-sessions" | "velmora-config";

export interface VelmoraBoot {
  /** Base64 of the 32-byte per-user data key (AES-256-GCM). */
  dataKey: string;
  /** Browser mode only: per-run secret for /api/proxy and /api/store. */
  proxySecret?: string;
  /** Present when the host keeps the two stores durably; null when no file exists yet. */
  stores?: Partial<Record<StoreKey, string | null>>;
  /**
   * Present when this process may only read the stores (another one writes them): why, as the
   * host's Chinese text followed by the technical reason in parentheses.
   */
  storesReadOnly?: string;
}

declare global {
  interface Window {
    __VELMORA_BOOT__?: VelmoraBoot;
  }
}

export function getBoot(): VelmoraBoot | undefined {
  return typeof window === "undefined" ? undefined : window.__VELMORA_BOOT__;
}

function isBootObject(value: unknown): value is VelmoraBoot {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/**
 * Browser mode: asks the serving host for the boot data. Called by the page before the stores are
 * created. A desktop page already has its boot data; a page served by any other server gets no
 * answer and runs without a data key and without durable host storage.
 */
export async function loadBrowserBoot(fetchBoot: typeof fetch = fetch): Promise<void> {
  if (typeof window === "undefined" || window.__VELMORA_BOOT__ !== undefined) return;
  try {
    const response = await fetchBoot("/api/boot", {
      credentials: "same-origin",
      cache: "no-store",
      headers: { Accept: "application/json" },
    });
    if (response.status !== 200) return;
    const boot: unknown = await response.json();
    if (isBootObject(boot)) window.__VELMORA_BOOT__ = boot;
  } catch {
    // Not served by our own host: keep going without boot data.
  }
}
