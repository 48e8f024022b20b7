import type { ModelConfig } from "../../stores/types";
import { buildProviderRequest, type RequestConfig } from "../../streaming/requestBuilder";

const CLIENT_ERROR = /^HTTP (400|422): /;

/** Whether the request the model's settings build carries the usage member we add for counts. */
function asksForUsage(config: RequestConfig): boolean {
  const withSwitch = buildProviderRequest(config, []).body;
  const without = buildProviderRequest({ ...config, includeUsage: false }, []).body;
  return "stream_options" in withSwitch && !("stream_options" in without);
}

/**
 * Whether a failed answer is a server refusing the `stream_options` member that the model's
 * "请求服务商的 token 统计" switch adds, so that turning the switch off is the fix. A member the
 * user wrote into the extra body is theirs to change, and is not offered.
 */
export function rejectsUsageRequest(error: string | undefined, config: ModelConfig): boolean {
  if (error === undefined || !CLIENT_ERROR.test(error)) return false;
  if (!/stream_options/i.test(error)) return false;
  return asksForUsage(config);
}
