import { gcm } from "@noble/ciphers/aes.js";
import { bytesToUtf8, randomBytes, utf8ToBytes } from "@noble/ciphers/utils.js";
import { base64ToBytes, bytesToBase64 } from "./base64";

// API keys at rest: AES-256-GCM under the per-user data key the host hands to its own page.
// Stored form: "enc:v1:" + base64(nonce ‖ ciphertext ‖ tag), with a fresh 96-bit nonce per write.

export const SEALED_PREFIX = "enc:v1:";
const NONCE_BYTES = 12;
const TAG_BYTES = 16;
const DATA_KEY_BYTES = 32;

export type DataKey = Uint8Array;

/** The data key from its base64 text; null when absent or not a 256-bit key. */
export function parseDataKey(text: unknown): DataKey | null {
  if (typeof text !== "string" || text === "") return null;
  const bytes = base64ToBytes(text);
  return bytes && bytes.length === DATA_KEY_BYTES ? bytes : null;
}

/**
 * The form in which a key is written. Empty keys stay empty; without a data key a key is never
 * written at all (it lives in memory only), so the result is empty too.
 */
export function sealApiKey(apiKey: string, dataKey: DataKey | null): string {
  if (apiKey === "" || dataKey === null) return "";
  const nonce = randomBytes(NONCE_BYTES);
  const sealed = gcm(dataKey, nonce).encrypt(utf8ToBytes(apiKey));
  const out = new Uint8Array(NONCE_BYTES + sealed.length);
  out.set(nonce, 0);
  out.set(sealed, NONCE_BYTES);
  return SEALED_PREFIX + bytesToBase64(out);
}

/**
 * The plain key from its stored form. Text without the prefix is a plain key from an older
 * record and is read as it is; a sealed key that cannot be opened (another machine, a data key
 * this page does not have) gives null.
 */
export function tryOpenApiKey(stored: string, dataKey: DataKey | null): string | null {
  if (!stored.startsWith(SEALED_PREFIX)) return stored;
  if (dataKey === null) return null;
  const bytes = base64ToBytes(stored.slice(SEALED_PREFIX.length));
  if (bytes === null || bytes.length < NONCE_BYTES + TAG_BYTES) return null;
  try {
    const plain = gcm(dataKey, bytes.subarray(0, NONCE_BYTES)).decrypt(bytes.subarray(NONCE_BYTES));
    return bytesToUtf8(plain);
  } catch {
    return null;
  }
}

/** As tryOpenApiKey, with a key that cannot be opened read as empty. */
export function openApiKey(stored: string, dataKey: DataKey | null): string {
  return tryOpenApiKey(stored, dataKey) ?? "";
}

export function isSealedApiKey(stored: string): boolean {
  return stored.startsWith(SEALED_PREFIX);
}
