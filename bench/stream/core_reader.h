// Reading one stream through the host's core and through plain libcurl, for comparisons.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/llm_stream.h"
#include "core/network_loop.h"

namespace bench {

struct ReadFigures {
  std::size_t chunks = 0;
  std::size_t bytes = 0;
  double seconds = 0;
};

// Streams `url` through LlmStreams and waits for its end. `on_data` (optional) sees each data
// form's text on the network thread. With `serialise`, each event is also turned into its JSON
// payload, as the command hook does before handing it to the shell.
ReadFigures read_through_core(core::LlmStreams& streams, const std::string& url,
                              const std::string& body, bool serialise,
                              const std::function<void(std::string_view)>& on_data = nullptr);

// The same request with one blocking libcurl easy handle on the calling thread.
ReadFigures read_with_plain_libcurl(const std::string& url, const std::string& body,
                                    const std::function<void(std::string_view)>& on_data = nullptr);

}  // namespace bench
