// One accepted connection: the socket, the raw request head as it arrived, and how it must end.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

namespace sim {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

class Connection {
 public:
  explicit Connection(int socket) : socket_(socket) {}

  int socket() const { return socket_; }

  // Nothing more is written; the connection closes once the handler returns.
  void drop_response() { dropping_ = true; }
  bool dropping() const { return dropping_; }

  // The connection ends with a reset (RST) instead of an orderly close.
  void end_with_reset() { resetting_ = true; }
  bool resetting() const { return resetting_; }

  // True once the peer has closed its side; waits up to `wait` for that.
  bool peer_closed(std::chrono::milliseconds wait) const;

  // Bytes the server has consumed since the current request began.
  std::string& consumed() { return consumed_; }

  // Header lines of the current request, in arrival order and spelling.
  const HeaderLines& header_lines() const { return header_lines_; }
  void set_header_lines(HeaderLines lines) { header_lines_ = std::move(lines); }

 private:
  int socket_;
  bool dropping_ = false;
  bool resetting_ = false;
  std::string consumed_;
  HeaderLines header_lines_;
};

// The connection served by the calling thread (handlers and body providers run on it), or null.
Connection* current_connection();

// Makes a connection the calling thread's current one for the scope's lifetime.
class CurrentConnectionScope {
 public:
  explicit CurrentConnectionScope(Connection& connection);
  ~CurrentConnectionScope();
  CurrentConnectionScope(const CurrentConnectionScope&) = delete;
  CurrentConnectionScope& operator=(const CurrentConnectionScope&) = delete;

 private:
  Connection* previous_;
};

// Reads the header lines from a raw request head ("GET / HTTP/1.1\r\nName: value\r\n...").
HeaderLines parse_header_lines(const std::string& head);

// An httplib stream over the connection's socket. Every write is one send(), so each body piece
// leaves as its own network write; everything read is kept in `consumed()`.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(Connection& connection, std::chrono::milliseconds read_timeout,
                   std::chrono::milliseconds write_timeout)
      : connection_(connection), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return connection_.socket(); }

  // True when request bytes are already buffered.
  bool has_buffered() const { return buffered_from_ < buffer_.size(); }

 private:
  Connection& connection_;
  std::chrono::milliseconds read_timeout_;
  std::chrono::milliseconds write_timeout_;
  std::string buffer_;
  std::size_t buffered_from_ = 0;
};

}  // namespace sim
