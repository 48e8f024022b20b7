/**
 * Whether this page can hand files to the user. The desktop window refuses every download (nothing
 * the page shows is written to disk behind the user's back); browser mode and plain pages save.
 */
export function canSaveFiles(): boolean {
  return typeof location === "undefined" || location.protocol !== "velmora:";
}

/** Hands a file to the browser as a download. */
export function saveFile(name: string, href: string): void {
  const link = document.createElement("a");
  link.href = href;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
}

/** Hands a text to the browser as a file download. */
export function saveTextFile(name: string, text: string, type: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  saveFile(name, url);
  // The download has taken its copy once the click was handled.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
