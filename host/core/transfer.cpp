#include "core/transfer.h"

#include <charconv>

#include "core/request_check.h"

namespace core {
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kKeepAliveIdleSeconds = 30;
constexpr long kKeepAliveIntervalSeconds = 15;

std::string_view trim(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "HTTP/1.1 200 OK" -> 200; 0 when the line has no status.
int parse_status(std::string_view status_line) {
  const auto space = status_line.find(' ');
  if (space == std::string_view::npos) return 0;
  const std::string_view rest = status_line.substr(space + 1);
  int status = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
  return error == std::errc() ? status : 0;
}

}  // namespace

Transfer::Transfer(TransferId id, TransferRequest request,
                   std::optional<std::string> explicit_proxy,
                   std::shared_ptr<TransferObserver> observer)
    : id_(id),
      request_(std::move(request)),
      explicit_proxy_(std::move(explicit_proxy)),
      observer_(std::move(observer)),
      easy_(curl_easy_init()) {}

Transfer::~Transfer() {
  if (multi_ != nullptr) curl_multi_remove_handle(multi_, easy_.get());
}

std::optional<Outcome> Transfer::attach(CURLM* multi) {
  if (auto error = check_request(request_)) return error;
  header_lines_ = build_header_lines(request_.headers);
  if (!easy_ || !header_lines_ || !configure()) return builder_error();
  if (curl_multi_add_handle(multi, easy_.get()) != CURLM_OK) {
    return send_error_for(request_.url, "the transfer could not be added");
  }
  multi_ = multi;
  return std::nullopt;
}

bool Transfer::configure() {
  CURL* easy = easy_.get();
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(easy, CURLOPT_URL, request_.url.c_str()));
  set(curl_easy_setopt(easy, CURLOPT_PRIVATE, this));
  set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text_));
  set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  // Redirects as common clients follow them: at most ten in a row; 301, 302 and 303 turn a POST
  // into a GET (libcurl's default with CURLOPT_POSTREDIR left at 0), 307 and 308 keep it.
  set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects));
  // Every request gets a connection of its own, so its set-up time is part of what it measures.
  set(curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L));
  set(curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L));
  // No timeout on a live stream: answers may be long. Keep-alive lets the system notice a peer
  // that went away.
  set(curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L));
  set(curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds));
  set(curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds));
  set(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  // A transfer stopped while its host name is still being resolved leaves the resolver thread
  // to finish on its own instead of waiting for it, so a cancel (or closing the app) never
  // blocks the network thread behind a slow name server.
  set(curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L));
  if (explicit_proxy_) set(curl_easy_setopt(easy, CURLOPT_PROXY, explicit_proxy_->c_str()));
  set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_lines_.get()));

  if (request_.method == "POST") {
    set(curl_easy_setopt(easy, CURLOPT_POST, 1L));
  } else if (request_.method == "GET") {
    set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
  } else if (request_.method == "HEAD") {
    set(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
  } else {
    set(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request_.method.c_str()));
  }
  if (request_.method == "POST" || !request_.body.empty()) {
    // The body lives in this transfer, so libcurl need not copy it.
    set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request_.body.size())));
    set(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.data()));
  }

  set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header_line));
  set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, this));
  set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body_data));
  set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, this));
  return ok;
}

size_t Transfer::on_header_line(char* data, size_t size, size_t count, void* self) noexcept {
  auto* transfer = static_cast<Transfer*>(self);
  try {
    transfer->handle_header_line(std::string_view(data, size * count));
  } catch (...) {
    transfer->stopped_by_observer_ = true;
    return 0;  // anything but the full length aborts the transfer
  }
  return size * count;
}

size_t Transfer::on_body_data(char* data, size_t size, size_t count, void* self) noexcept {
  auto* transfer = static_cast<Transfer*>(self);
  try {
    // A response libcurl passes on without a head we took as final (it did not follow it).
    if (!transfer->head_delivered_ && transfer->status_ != 0) transfer->deliver_head();
    if (!transfer->observer_->on_body(std::string_view(data, size * count))) {
      transfer->stopped_by_observer_ = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } catch (...) {
    transfer->stopped_by_observer_ = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

void Transfer::handle_header_line(std::string_view line) {
  if (head_delivered_) return;  // trailers after the body carry no data
  if (line.starts_with("HTTP/")) {
    status_ = parse_status(line);
    head_headers_.clear();
    has_location_ = false;
    return;
  }
  if (trim(line).empty()) {
    const bool interim = status_ < 200;
    const bool followed = status_ >= 300 && status_ < 400 && has_location_;
    if (followed) redirected_ = true;
    if (!interim && !followed) deliver_head();
    return;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !head_headers_.empty()) {
    auto& value = head_headers_.back().second;  // a folded continuation of the previous line
    value.append(" ").append(trim(line));
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = trim(line.substr(0, colon));
  if (equals_ignoring_case(name, "location")) has_location_ = true;
  head_headers_.emplace_back(std::string(name), std::string(trim(line.substr(colon + 1))));
}

void Transfer::deliver_head() {
  head_delivered_ = true;
  observer_->on_head(status_, std::move(head_headers_));
  head_headers_.clear();
}

Outcome Transfer::outcome_for(CURLcode code) {
  if (stopped_by_observer_) return {OutcomeKind::kAborted, {}, {}};
  std::string detail = error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OK:
      if (!head_delivered_ && status_ != 0) deliver_head();
      if (!head_delivered_) return send_error_for(request_.url, "no response head");
      return {OutcomeKind::kCompleted, {}, {}};
    case CURLE_TOO_MANY_REDIRECTS:
      return redirect_error_for(request_.url, std::move(detail));
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      if (redirected_) return redirect_error_for(request_.url, std::move(detail));
      if (code == CURLE_URL_MALFORMAT) return builder_error();
      // The URL's scheme was checked before the request was sent, so here libcurl means the
      // peer's reply: one that is not HTTP at all, which it names "HTTP/0.9" and refuses.
      return send_error_for(request_.url, std::move(detail));
    default:
      if (head_delivered_) return body_error(std::move(detail));
      return send_error_for(request_.url, std::move(detail));
  }
}

}  // namespace core
