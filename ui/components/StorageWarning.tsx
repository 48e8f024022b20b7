import { STORE_KEYS } from "../bridge/boot";
import { useSessionStore } from "../stores/useSessionStore";
import { Notice } from "./notices/Notice";
import { StartNotices } from "./notices/StartNotices";
import { STORE_LABELS } from "./notices/storeLabels";

/**
 * Notices, out of the way: one per store whose last write failed (work goes on in memory), then
 * what the user must know about this start.
 */
export function StorageWarning() {
  const warnings = useSessionStore((state) => state.storageWarnings);
  const dismiss = useSessionStore((state) => state.dismissStorageWarning);
  return (
    <div className="pointer-events-none fixed top-3 right-3 z-40 flex max-w-sm flex-col gap-2 [&>*]:pointer-events-auto">
      {STORE_KEYS.map((key) => {
        const warning = warnings[key];
        if (!warning) return null;
        return (
          <Notice
            key={key}
            title={`${STORE_LABELS[key]}未保存`}
            text={warning}
            onDismiss={() => dismiss(key)}
          />
        );
      })}
      <StartNotices />
    </div>
  );
}
