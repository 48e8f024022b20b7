/*
 * Vets a request's URL and headers, and turns the headers into the list that libcurl sends.
 * check_request tests the URL first and then each header in order, stopping at the first problem,
 * so that one decides the error. The scheme is judged from the text before libcurl parses the URL.
 * build_header_lines expects headers that passed check_request, as it joins names and values
 * without testing them again.
 */
#include "core/request_check.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace core {
namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds ASCII capitals: 'A' (0x41) becomes 'a' (0x61), while '[' (0x5B) becomes
  // '{' (0x7B), past 'z', and is not taken for a letter.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// The scheme of an absolute URL ("http" in "http://…"), or nothing when there is none.
std::optional<std::string_view> url_scheme(std::string_view url) {
  // "localhost:80" yields "localhost", which check_url then refuses as neither http nor https;
  // "example.com/a" has no colon and yields nothing.
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (const char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  return scheme;
}

std::optional<Outcome> check_url(const std::string& url) {
  const auto scheme = url_scheme(url);
  if (!scheme) return builder_error();
  const bool is_http =
      equals_ignoring_case(*scheme, "http") || equals_ignoring_case(*scheme, "https");
  if (!is_http) return builder_error_for(url);

  UrlHandle parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return builder_error();
  }
  char* host_text = nullptr;
  const CURLUcode host_code = curl_url_get(parsed.get(), CURLUPART_HOST, &host_text, 0);
  // Wrapped before the checks so that the string curl_url_get allocated has an owner on both
  // return paths.
  const CurlString host(host_text);
  if (host_code != CURLUE_OK || !host || host.get()[0] == '\0') return builder_error_for(url);
  return std::nullopt;
}

}  // namespace

bool is_valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Without the cast, bytes above 0x7F would be negative where char is signed and would count as
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

std::optional<Outcome> check_request(const TransferRequest& request) {
  if (auto url_error = check_url(request.url)) return url_error;
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_name(name) || !is_valid_header_value(value)) return builder_error();
  }
  return std::nullopt;
}

SlistHandle build_header_lines(const HeaderList& headers) {
  SlistHandle lines;
  auto append = [&lines](const std::string& line) {
    curl_slist* grown = curl_slist_append(lines.get(), line.c_str());
    // A failed append leaves the old list intact and still owned by `lines`, which frees it on the
    // way out.
    if (!grown) return false;
    (void)lines.release();  // curl_slist_append returns the same head (or a new one when empty)
    lines.reset(grown);
    return true;
  };
  for (const auto& [name, value] : headers) {
    // "Name;" is libcurl's spelling of a header sent with an empty value ("Name:" would remove it).
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    if (!append(line)) return {};
  }
  // Names match in any case: a request with "content-type" gets only "Accept:" and "Expect:"
  // added.
  for (const char* suppressed : {"Accept", "Expect", "Content-Type"}) {
    const bool given = std::any_of(headers.begin(), headers.end(), [&](const Header& header) {
      return equals_ignoring_case(header.first, suppressed);
    });
    if (!given && !append(std::string(suppressed) + ":")) return {};
  }
  return lines;
}

}  // namespace core
