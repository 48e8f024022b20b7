import { useEffect, useState } from "react";
import { type DataKeyFileCopy, dataKeyFileCopy } from "../../bridge/dataKeyFileCopy";
import { hasBridge } from "../../bridge/hasBridge";
import { ToggleSwitch } from "./ToggleSwitch";

export const KEY_FILE_COPY_LABEL = "在本机文件中保存密钥副本（钥匙环不可用时使用）";
export const KEY_FILE_COPY_TRADE_OFF =
  "开启后，数据密钥也写入本机一个只有你能读的文件：系统密钥环没有响应时仍能解密已保存的 API 密钥；代价是能读取你文件的程序也能拿到这把密钥。";
export const KEY_FILE_IS_HOME_TEXT =
  "数据密钥保存在本机一个只有你能读的文件中（创建它时没有可用的系统密钥环）。";

/**
 * Where the data key that seals API keys is kept, and the user's choice of a file copy. Shown
 * only with the host's bridge and a data key; the host's answer is what the switch shows.
 */
export function KeyFileCopySetting() {
  const [copy, setCopy] = useState<DataKeyFileCopy | null>(null);
  const [isBusy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    if (!hasBridge()) return;
    let isMounted = true;
    dataKeyFileCopy().then(
      (state) => isMounted && setCopy(state),
      () => undefined, // an older host without the command: nothing to show
    );
    return () => {
      isMounted = false;
    };
  }, []);

  if (copy === null || copy === "no_key") return null;
  if (copy === "file_is_home") {
    return <p className="text-xs leading-relaxed text-muted">{KEY_FILE_IS_HOME_TEXT}</p>;
  }

  function toggle() {
    if (isBusy) return;
    setBusy(true);
    setFailure(null);
    dataKeyFileCopy(copy !== "on")
      .then(setCopy, (reason: unknown) => setFailure(String(reason)))
      .finally(() => setBusy(false));
  }

  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between gap-3">
        <span className="text-sm text-primary">{KEY_FILE_COPY_LABEL}</span>
        <ToggleSwitch
          isOn={copy === "on"}
          onToggle={toggle}
          size="large"
          label={KEY_FILE_COPY_LABEL}
        />
      </div>
      <p className="text-xs leading-relaxed text-muted">{KEY_FILE_COPY_TRADE_OFF}</p>
      {failure !== null && (
        <p role="alert" className="text-xs text-danger-text">
          {failure}
        </p>
      )}
    </div>
  );
}
