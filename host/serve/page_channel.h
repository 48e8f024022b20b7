// The page side of browser mode's bridge: the sender the shell's bridge script is given when the
// page is served over HTTP. Every message goes as the body of POST /api/invoke; events and the
// replies come back, in the host's order, over the page's one event stream (GET /api/events), so
// a round of any size needs two connections however many streams it runs. When the stream ends
// (the connection broke), the calls waiting are refused and the next call opens a new stream; the
// host knows it as a new page, so the page's listeners are registered on it again first.
//
// Event stream lines: "P <page id>" first, then "E <batch>" (a JSON array of [name, payload]
// pairs for the page's deliver function), "R <call> <reply>" (the reply text for the message
// posted with X-Velmora-Call: <call>), and empty lines that only keep the connection checked.
#pragma once

#include <string>

namespace velmora::serve {

inline constexpr const char* kPageHeader = "X-Velmora-Page";
inline constexpr const char* kCallHeader = "X-Velmora-Call";
// The call the page posted just before this one on the same stream, which the host runs first.
inline constexpr const char* kAfterHeader = "X-Velmora-After";
// Session storage key of the calls a page had not had answered when it went: {page, calls}.
// The page's start (ui/bridge/previousPage.ts) reads it.
inline constexpr const char* kUnansweredCallsKey = "velmora-unanswered-calls";

// A script expression yielding the sender (message text -> promise of the reply text).
std::string page_channel_sender();

}  // namespace velmora::serve
