/*
 * Waits on one epoll instance that also holds an eventfd, so a wake-up arrives as one more
 * readable descriptor. The eventfd stays readable until wait drains it, which is why a wake sent
 * before the wait begins still ends it.
 */
#include "core/socket_watch.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace core {
namespace {

// Sockets beyond this many are not lost: epoll is level-triggered here, so the next wait reports
// them.
constexpr int kMaxReadyPerWait = 64;

std::uint32_t epoll_events(bool read, bool write) {
  return (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
}

}  // namespace

SocketWatch::SocketWatch() {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_fd_ < 0 || wake_fd_ < 0) {
    if (epoll_fd_ >= 0) close(epoll_fd_);
    if (wake_fd_ >= 0) close(wake_fd_);
    throw std::runtime_error("the network thread's event queue could not be created");
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_fd_;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event);
}

SocketWatch::~SocketWatch() {
  close(wake_fd_);
  close(epoll_fd_);
}

void SocketWatch::watch(int fd, bool read, bool write) {
  epoll_event event{};
  event.events = epoll_events(read, write);
  event.data.fd = fd;
  // Modifies first and adds only when epoll does not know the socket, so callers need not track
  // which sockets are already watched.
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
  }
}

void SocketWatch::unwatch(int fd) { epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr); }

void SocketWatch::wake() {
  const std::uint64_t one = 1;
  // A full counter still wakes the waiter, so a failed write loses nothing.
  [[maybe_unused]] const auto written = write(wake_fd_, &one, sizeof one);
}

bool SocketWatch::wait(int timeout_ms, const std::function<void(const Ready&)>& on_ready) {
  epoll_event events[kMaxReadyPerWait];
  const int count = epoll_wait(epoll_fd_, events, kMaxReadyPerWait, timeout_ms);
  bool woken = false;
  // A failed epoll_wait gives -1, so the loop is skipped and the result is false.
  for (int i = 0; i < count; ++i) {
    const int fd = events[i].data.fd;
    if (fd == wake_fd_) {
      std::uint64_t counter = 0;
      // One read resets the counter, merging several wakes into one.
      [[maybe_unused]] const auto drained = read(wake_fd_, &counter, sizeof counter);
      woken = true;
      continue;
    }
    const std::uint32_t flags = events[i].events;
    // A hang-up counts as readable so that the next read meets the end of the stream.
    on_ready(Ready{fd, (flags & (EPOLLIN | EPOLLHUP)) != 0, (flags & EPOLLOUT) != 0,
                   (flags & EPOLLERR) != 0});
  }
  return woken;
}

}  // namespace core
