import { useState } from "react";
import { getBoot } from "../../bridge/boot";
import { useConfigStore } from "../../stores/useConfigStore";
import { Notice } from "./Notice";
import { startNotices } from "./startNotices";

/** The notices about this start (a damaged file kept aside, locked or unprotected keys). */
export function StartNotices() {
  const configs = useConfigStore((state) => state.configs);
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(() => new Set());
  const notices = startNotices(getBoot(), configs).filter((notice) => !dismissed.has(notice.id));
  return (
    <>
      {notices.map((notice) => (
        <Notice
          key={notice.id}
          title={notice.title}
          text={notice.text}
          onDismiss={() => setDismissed((ids) => new Set(ids).add(notice.id))}
        />
      ))}
    </>
  );
}
