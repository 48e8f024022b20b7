/** Debian's Chromium. */
export const CHROMIUM_PATH: string;
/** The flags every headless start of it takes. */
export const CHROMIUM_ARGS: string[];
