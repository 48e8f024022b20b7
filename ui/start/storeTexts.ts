import { getBoot } from "../bridge/boot";

export const STORE_TEXT_PATH = "/__store/";

/**
 * Fetches the store texts the host left out of the boot data for their length, into the
 * boot data, before the stores are created. A text that cannot be had fails the start rather than
 * letting the stores begin empty and overwrite what is on disk.
 */
export async function loadDesktopStores(fetchText: typeof fetch = fetch): Promise<void> {
  // The boot object itself is frozen; the texts go into its stores object.
  const stores = getBoot()?.stores;
  const keys = getBoot()?.storesToFetch;
  if (!stores || !keys || keys.length === 0) return;
  const texts = await Promise.all(
    keys.map(async (key) => {
      const response = await fetchText(STORE_TEXT_PATH + key, { cache: "no-store" });
      if (response.status !== 200) {
        throw new Error(`the stored ${key} could not be read (HTTP ${response.status})`);
      }
      return response.text();
    }),
  );
  keys.forEach((key, index) => (stores[key] = texts[index]));
}
