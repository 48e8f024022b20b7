// libcurl's process-wide set-up: constructed once in main before any other thread starts and
// destroyed after every curl handle is gone.
#pragma once

namespace core {

class CurlGlobal {
 public:
  // Throws std::runtime_error when libcurl cannot be initialised (a start-up failure).
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

}  // namespace core
