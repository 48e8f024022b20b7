import type { StoreKey } from "../../bridge/boot";

/** What each store holds, as the user knows it. */
export const STORE_LABELS: Record<StoreKey, string> = {
  "velmora-sessions": "对话记录",
  "velmora-config": "模型设置",
};
