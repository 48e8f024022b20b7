/*
 * Ties libcurl's global state to one object's lifetime; if the constructor throws, the destructor
 * and its cleanup do not run.
 */
#include "core/curl_global.h"

#include <curl/curl.h>

#include <stdexcept>
#include <string>

namespace core {

CurlGlobal::CurlGlobal() {
  if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    throw std::runtime_error(std::string("libcurl initialisation failed: ") +
                             curl_easy_strerror(code));
  }
}

CurlGlobal::~CurlGlobal() { curl_global_cleanup(); }

}  // namespace core
