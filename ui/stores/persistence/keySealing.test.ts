import { describe, expect, it } from "vitest";
import { bytesToBase64 } from "./base64";
import { openApiKey, parseDataKey, sealApiKey, SEALED_PREFIX } from "./keySealing";

const key = parseDataKey(bytesToBase64(new Uint8Array(32).fill(7)))!;
const otherKey = parseDataKey(bytesToBase64(new Uint8Array(32).fill(9)))!;

describe("API keys at rest", () => {
  it("seals with a fresh nonce each time and opens again", () => {
    const a = sealApiKey("sk-秘密-🔑", key);
    const b = sealApiKey("sk-秘密-🔑", key);
    expect(a.startsWith(SEALED_PREFIX)).toBe(true);
    expect(a).not.toBe(b);
    expect(a).not.toContain("sk-");
    // nonce (12) + ciphertext (same length as the UTF-8 key) + tag (16)
    const bytes = atob(a.slice(SEALED_PREFIX.length)).length;
    expect(bytes).toBe(12 + new TextEncoder().encode("sk-秘密-🔑").length + 16);
    expect(openApiKey(a, key)).toBe("sk-秘密-🔑");
    expect(openApiKey(b, key)).toBe("sk-秘密-🔑");
  });

  it.each([
    { name: "an empty key", apiKey: "", dataKey: key },
    { name: "no data key", apiKey: "sk-live", dataKey: null },
  ])("writes $name as empty", ({ apiKey, dataKey }) => {
    expect(sealApiKey(apiKey, dataKey)).toBe("");
  });

  const sealed = sealApiKey("sk-live", key);
  const tampered = sealed.slice(0, -4) + (sealed.endsWith("AAAA") ? "BBBB" : "AAAA");
  it.each([
    { name: "a plain key from an older record", stored: "sk-old", dataKey: key, read: "sk-old" },
    { name: "plain text without a data key", stored: "sk-old", dataKey: null, read: "sk-old" },
    { name: "a key sealed under another data key", stored: sealed, dataKey: otherKey, read: "" },
    { name: "a sealed key without a data key", stored: sealed, dataKey: null, read: "" },
    { name: "a tampered sealed key", stored: tampered, dataKey: key, read: "" },
    { name: "a sealed key that is not base64", stored: "enc:v1:%%%", dataKey: key, read: "" },
    { name: "a sealed key that is too short", stored: "enc:v1:AAAA", dataKey: key, read: "" },
  ])("reads $name", ({ stored, dataKey, read }) => {
    expect(openApiKey(stored, dataKey)).toBe(read);
  });

  it.each([undefined, "", "not base64!", bytesToBase64(new Uint8Array(16))])(
    "accepts only a 256-bit data key (%s)",
    (text) => expect(parseDataKey(text)).toBeNull(),
  );
});
