// The one object the desktop shell injects at document start into its own page.

export interface VelmoraIpc {
  /** Rejects with the error text (a string). */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Resolves once the host registered the listener. */
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
}

declare global {
  interface Window {
    __VELMORA_IPC__?: VelmoraIpc;
  }
}

/** Error text when a bridge call is made in a page without the shell's bridge. */
export const BRIDGE_UNAVAILABLE = "桥接不可用：当前页面不在桌面应用中运行";

export function getIpc(): VelmoraIpc | undefined {
  return typeof window === "undefined" ? undefined : window.__VELMORA_IPC__;
}

/** Any rejection reason as the text the UI shows. */
export function failureText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}
