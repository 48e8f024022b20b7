/*
 * Performs one blocking request on a fresh libcurl handle and returns status and body. The
 * simulator helpers build on it to read and clear the request log, and chat_body makes the JSON
 * that stream tests post.
 */
#include "plain_fetch.h"

#include <curl/curl.h>

#include "core/curl_handles.h"

namespace test_support {
namespace {

size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  // Any other count would make libcurl abort the transfer with a write error.
  return size * count;
}

}  // namespace

FetchedResponse plain_fetch(const std::string& url, const std::string& method,
                            const std::string& body) {
  FetchedResponse response;
  core::EasyHandle easy(curl_easy_init());
  core::SlistHandle headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
  if (method == "POST") {
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl keeps only this pointer, so body must live until the transfer is done.
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.c_str());
  } else if (method != "GET") {
    // Replaces just the method word; a body passed with such a method is not sent.
    curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // The result is not examined: if no response arrives, status stays 0.
  curl_easy_perform(easy.get());
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::string chat_body(const std::string& model_id) {
  return nlohmann::json{{"model", model_id},
                        {"messages", {{{"role", "user"}, {"content", "你好"}}}},
                        {"stream", true}}
      .dump();
}

nlohmann::json sim_requests(const std::string& base_url) {
  // parse throws if the body is not valid JSON.
  return nlohmann::json::parse(plain_fetch(base_url + "/__requests").body);
}

void clear_sim_requests(const std::string& base_url) {
  plain_fetch(base_url + "/__requests", "DELETE");
}

}  // namespace test_support
