import { BRIDGE_UNAVAILABLE, failureText, getIpc } from "./ipc";

export type UnlistenFn = () => void;

/**
 * Subscribes to a host event. Resolves once the host registered the listener, with a function
 * that ends the subscription (calling it again does nothing). Rejects with the error text.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<UnlistenFn> {
  const ipc = getIpc();
  if (ipc === undefined) throw BRIDGE_UNAVAILABLE;
  // Events the host had already queued when the subscription ended are dropped here.
  let isListening = true;
  let id: number;
  try {
    id = await ipc.listen(event, (payload) => {
      if (isListening) handler(payload as T);
    });
  } catch (reason) {
    throw failureText(reason);
  }
  return () => {
    if (!isListening) return;
    isListening = false;
    ipc.unlisten(event, id).catch(() => {
      // The page stops handling the event either way; a failed unlisten only costs the host a call.
    });
  };
}
