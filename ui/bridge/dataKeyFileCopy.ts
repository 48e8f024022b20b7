// The host's switch for a copy of the keyring's data key in its private key file (the command
// "data_key_file_copy"): "on" / "off" while the keyring holds the key, "file_is_home" when the
// file is the key's only home, "no_key" when this start has no data key.

export type DataKeyFileCopy = "on" | "off" | "file_is_home" | "no_key";

const STATES: readonly DataKeyFileCopy[] = ["on", "off", "file_is_home", "no_key"];

let coreModule: Promise<typeof import("./core")> | null = null;

/**
 * Asks how the copy stands; with `isOn`, first makes it so. Rejects with the host's text when it
 * cannot (the keyring did not answer this start, a file holds another key…).
 */
export async function dataKeyFileCopy(isOn?: boolean): Promise<DataKeyFileCopy> {
  coreModule ??= import("./core");
  const { invoke } = await coreModule;
  const answer = await invoke<{ copy?: unknown }>(
    "data_key_file_copy",
    isOn === undefined ? {} : { isOn },
  );
  const copy = answer?.copy;
  return STATES.includes(copy as DataKeyFileCopy) ? (copy as DataKeyFileCopy) : "no_key";
}
