import { getIpc } from "./ipc";

/** Whether the desktop shell injected its command bridge into this page. */
export function hasBridge(): boolean {
  return getIpc() !== undefined;
}
