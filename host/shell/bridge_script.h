// The script every document of the app's own origin gets at document start: the bridge object
// `window.__VELMORA_IPC__` (invoke, listen, unlisten), the boot data `window.__VELMORA_BOOT__`
// and the function that receives event batches.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// Where the bridge sends a message too long to post (PUT, the message as the body; the reply
// as the response body), and from which length in UTF-16 units it does.
inline constexpr std::string_view kUploadPath = "/__velmora/invoke";
inline constexpr std::size_t kUploadFromChars = 64 * 1024;

struct BridgeScriptParts {
  // Proof that a message comes from this script: frames of other origins never see it.
  std::string_view token;
  // The boot object, as JSON text.
  std::string_view boot_json;
  // A script expression evaluated once at document start that yields the backend's sender:
  // a function taking the message text and returning a promise of the reply text. A sender
  // whose connection can be made anew without the host's listeners carries a method
  // `setListenerReplay(messages)`: `messages()` gives the texts that register the page's
  // listeners again, which it sends first on every new connection.
  std::string_view sender_expression;
  // From which length a message goes to kUploadPath instead of the sender; 0: never (a sender
  // that already sends every message as a request body).
  std::size_t upload_from_chars = kUploadFromChars;
};

std::string bridge_script(const BridgeScriptParts& parts);

// The members of two JSON object texts as one object text ("{\"a\":1}" and "{\"b\":2}" give
// "{\"a\":1,\"b\":2}"), without parsing either. A text that is not an object ("", "null") counts
// as empty; a member present in both appears twice, and the later one wins when parsed.
std::string join_json_objects(std::string_view first, std::string_view second);

}  // namespace shell
