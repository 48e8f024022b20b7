// How the project starts Debian's Chromium headless, for the browser tests and the benches alike.
// Without the background-networking flags Chromium keeps dialing out, which a closed network
// refuses many times a start. The sandbox is only turned off for root, where Chromium will not
// start with it; a user's run keeps it.

export const CHROMIUM_PATH = "/usr/bin/chromium";

export const CHROMIUM_ARGS = [
  "--headless",
  ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];
