// What a transfer reports. Every call runs on the network loop's thread, one transfer's calls
// strictly in order: at most one on_head, then on_body for each body piece, then exactly one
// on_end. Implementations must not throw and must return quickly: they hold up every stream.
#pragma once

#include <string_view>

#include "core/transfer_types.h"

namespace core {

class TransferObserver {
 public:
  virtual ~TransferObserver() = default;

  // The network thread takes the request up: connecting begins now. Called once, first.
  virtual void on_start() {}
  // The final response head (interim 1xx heads and followed redirects are not reported).
  virtual void on_head(int status, HeaderList headers) = 0;
  // One piece of the body as libcurl delivers it. Return false to stop the transfer; it then
  // ends with kAborted.
  virtual bool on_body(std::string_view bytes) = 0;
  // The transfer is over; nothing follows.
  virtual void on_end(const Outcome& outcome) = 0;
  // NetworkLoop::abort was called for this transfer. Return true to stop it now (it then ends
  // with kAborted), false to let it go on.
  virtual bool on_abort_requested() { return true; }
  // The delay of a NetworkLoop::abort_after has passed. Return true to stop the transfer now.
  virtual bool on_abort_due() { return on_abort_requested(); }
};

}  // namespace core
