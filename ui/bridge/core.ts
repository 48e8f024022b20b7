import { BRIDGE_UNAVAILABLE, failureText, getIpc } from "./ipc";

/** Invokes a host command; rejects with the error text (always a string). */
export async function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const ipc = getIpc();
  if (ipc === undefined) throw BRIDGE_UNAVAILABLE;
  try {
    return (await ipc.invoke(cmd, args)) as T;
  } catch (reason) {
    throw failureText(reason);
  }
}
