// One HTTP request on the pool's multi handle: owns its easy handle, header lines, body and
// callbacks. Lives on the network thread only.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "core/curl_handles.h"
#include "core/transfer_observer.h"
#include "core/transfer_types.h"

namespace core {

class Transfer {
 public:
  Transfer(TransferId id, TransferRequest request, std::optional<std::string> explicit_proxy,
           std::shared_ptr<TransferObserver> observer);
  // Removes the easy handle from the multi handle (when attached) before freeing it.
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Checks and configures the request and adds it to `multi`. On failure the transfer is not
  // attached and the outcome to report is returned.
  std::optional<Outcome> attach(CURLM* multi);
  // How the transfer ended, from libcurl's result code.
  Outcome outcome_for(CURLcode code);

  TransferId id() const { return id_; }
  const std::shared_ptr<TransferObserver>& observer() const { return observer_; }

 private:
  static size_t on_header_line(char* data, size_t size, size_t count, void* self) noexcept;
  static size_t on_body_data(char* data, size_t size, size_t count, void* self) noexcept;
  void handle_header_line(std::string_view line);
  void deliver_head();
  bool configure();

  TransferId id_;
  TransferRequest request_;
  std::optional<std::string> explicit_proxy_;
  std::shared_ptr<TransferObserver> observer_;

  // The response head being read. A head ends at its blank line; it is the final one unless it
  // is interim (1xx) or a redirect that libcurl goes on to follow.
  int status_ = 0;
  HeaderList head_headers_;
  bool has_location_ = false;
  bool head_pending_ = false;  // a complete head has been read but not reported yet
  bool head_delivered_ = false;
  bool redirected_ = false;
  bool stopped_by_observer_ = false;

  char error_text_[CURL_ERROR_SIZE] = {};
  // Declared before the easy handle so they outlive it.
  SlistHandle header_lines_;
  EasyHandle easy_;
  CURLM* multi_ = nullptr;  // set while attached
};

}  // namespace core
