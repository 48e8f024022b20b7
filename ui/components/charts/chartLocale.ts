// The chart library builds a number format from the page's language when it loads. A window
// started under the C locale reports the language "C", which no number format accepts, and the
// library would fail to load; the page's own language stands in for it then.
function acceptsLanguage(language: string): boolean {
  try {
    new Intl.NumberFormat(language);
    return true;
  } catch {
    return false;
  }
}

if (typeof navigator !== "undefined" && !acceptsLanguage(navigator.language)) {
  Object.defineProperty(navigator, "language", { value: "zh-CN", configurable: true });
}

export {};
