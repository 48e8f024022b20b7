// A plain blocking libcurl request, independent of the code under test, to learn what a server
// sends (the expected bytes) and to read the simulator's request log.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace test_support {

struct FetchedResponse {
  long status = 0;
  std::string body;
};

FetchedResponse plain_fetch(const std::string& url, const std::string& method = "GET",
                            const std::string& body = "");

// The body the stream tests send for a simulated model id.
std::string chat_body(const std::string& model_id);

// The simulator's request log, oldest first, and clearing it.
nlohmann::json sim_requests(const std::string& base_url);
void clear_sim_requests(const std::string& base_url);

}  // namespace test_support
