/**
 * A model's icon as colour emoji: a lone symbol that has a text form as well (⚡ U+26A1, ☀ …) is
 * drawn as a thin monochrome glyph unless the emoji presentation selector U+FE0F follows it.
 * Stored icons stay as they are; only what is drawn gets the selector.
 */
export function emojiIcon(icon: string): string {
  const points = [...icon];
  if (points.length !== 1) return icon;
  const code = points[0].codePointAt(0) ?? 0;
  return code >= 0x2000 && code <= 0x2bff ? `${icon}\ufe0f` : icon;
}
