// Reading a request's head within its bounds, over a real socket pair.
#include "serve/request_head.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace velmora::serve {
namespace {

using namespace std::chrono_literals;

// `end` is the offset just past the empty line, or npos when there is none yet. For "crlf": 14
// bytes and a 2-byte ending, 7 and 2, then 2 for the empty line make 27.
struct HeadEndCase {
  const char* name;
  std::string bytes;
  std::size_t end;
};

class HeadEnd : public testing::TestWithParam<HeadEndCase> {};

TEST_P(HeadEnd, FindsTheEmptyLineThatEndsTheHead) {
  EXPECT_EQ(head_end(GetParam().bytes), GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeadEnd,
    testing::Values(HeadEndCase{"crlf", "GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", 27},
                    HeadEndCase{"bare_lf", "GET / HTTP/1.1\nHost: a\n\nbody", 24},
                    HeadEndCase{"mixed", "GET / HTTP/1.1\r\nHost: a\n\r\n", 26},
                    HeadEndCase{"line_only", "GET / HTTP/1.1\r\n\r\n", 18},
                    HeadEndCase{"unfinished", "GET / HTTP/1.1\r\nHost: a\r\n", std::string::npos},
                    HeadEndCase{"cr_alone_is_not_a_line", "GET / HTTP/1.1\r\r\r\r",
                                std::string::npos},
                    HeadEndCase{"nothing", "", std::string::npos}),
    [](const testing::TestParamInfo<HeadEndCase>& row) { return std::string(row.param.name); });

// Both ends of a connected stream socket pair; closed on the way out.
struct SocketPair {
  int server = -1;
  int client = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      server = fds[0];
      client = fds[1];
    }
  }
  ~SocketPair() {
    if (server >= 0) ::close(server);
    close_client();
  }
  // Lets a test hang up early; the -1 keeps the destructor from closing the same number a second
  // time.
  void close_client() {
    if (client >= 0) ::close(client);
    client = -1;
  }
  // ASSERT_EQ leaves only this function, so the calling test goes on after a failed send.
  void send(const std::string& bytes) const {
    ASSERT_EQ(::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
};

const HeadLimits kSmall{.max_bytes = 1024, .time_limit = 300ms};

// Bytes read past the head have left the socket, so the result must carry "body" or it is lost.
TEST(RequestHead, TakesAHeadWithTheStartOfItsBody) {
  SocketPair pair;
  pair.send("POST /api/invoke HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nbody");
  const HeadRead read = read_request_head(pair.server, kSmall, nullptr);
  EXPECT_EQ(read.outcome, HeadOutcome::complete);
  EXPECT_EQ(read.bytes, "POST /api/invoke HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nbody");
}

TEST(RequestHead, TakesAHeadThatComesInPiecesWithinTheTimeLimit) {
  SocketPair pair;
  std::thread sender([&] {
    // The breaks fall inside the closing \r\n\r\n, so its end has to be found across reads. Five
    // waits of 20 ms make about 100 ms of the 300 ms allowed.
    for (const char* piece : {"GET / HT", "TP/1.1\r\nHost: a\r", "\n", "\r", "\n"}) {
      std::this_thread::sleep_for(20ms);
      pair.send(piece);
    }
  });
  const HeadRead read = read_request_head(pair.server, kSmall, nullptr);
  sender.join();
  EXPECT_EQ(read.outcome, HeadOutcome::complete);
  EXPECT_EQ(read.bytes, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
}

TEST(RequestHead, StopsReadingALineLongerThanTheLimit) {
  SocketPair pair;
  // More than the limit is waiting, and the line goes on: only about the limit is read.
  pair.send("GET /" + std::string(64 * 1024, 'a'));
  const HeadRead read = read_request_head(pair.server, kSmall, nullptr);
  EXPECT_EQ(read.outcome, HeadOutcome::too_large);
  // Leaves room for one read's overshoot: at most 1024 + 4096 = 5120 bytes of the 65541 sent.
  EXPECT_LE(read.bytes.size(), kSmall.max_bytes + 4096);
}

TEST(RequestHead, RefusesAHeadThatEndsOnlyPastTheLimit) {
  SocketPair pair;
  // This head is whole, but at 24 + 1100 + 4 = 1128 bytes its end lies beyond the 1024 allowed.
  pair.send("GET / HTTP/1.1\r\nX-Long: " + std::string(1100, 'a') + "\r\n\r\n");
  EXPECT_EQ(read_request_head(pair.server, kSmall, nullptr).outcome, HeadOutcome::too_large);
}

// The limit covers the whole head: a timer restarted by each byte would never run out here. About
// 6 trickled bytes fit in 300 ms, so the size limit plays no part.
TEST(RequestHead, GivesUpOnAClientThatTricklesPastTheTimeLimit) {
  SocketPair pair;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    pair.send("GET / HTTP/1.1\r\nX-Slow: ");
    // One byte every 50 ms: each read waits far less than the limit, the head never ends.
    while (!done) {
      std::this_thread::sleep_for(50ms);
      ::send(pair.client, "a", 1, MSG_NOSIGNAL);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const HeadRead read = read_request_head(pair.server, kSmall, nullptr);
  const auto took = std::chrono::steady_clock::now() - start;
  // Has to come before the join, since the sender loops until it sees this.
  done = true;
  sender.join();
  EXPECT_EQ(read.outcome, HeadOutcome::too_slow);
  EXPECT_GE(took, kSmall.time_limit);
  EXPECT_LT(took, kSmall.time_limit + 2s);
}

TEST(RequestHead, ReportsAClientThatLeftBeforeItsHeadEnded) {
  SocketPair pair;
  pair.send("GET / HTTP/1.1\r\n");
  // What was sent before the close stays readable, so the partial head is expected back too.
  pair.close_client();
  const HeadRead read = read_request_head(pair.server, kSmall, nullptr);
  EXPECT_EQ(read.outcome, HeadOutcome::closed);
  EXPECT_EQ(read.bytes, "GET / HTTP/1.1\r\n");
}

TEST(RequestHead, EndsTheWaitWhenTheServerStops) {
  SocketPair pair;
  std::atomic<bool> stopping{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stopping = true;
  });
  // The client sends nothing and 60 s is far beyond the stopper's 50 ms, so the callback is what
  // has to end the wait.
  const HeadRead read = read_request_head(pair.server, {.max_bytes = 1024, .time_limit = 60s},
                                          [&] { return stopping.load(); });
  stopper.join();
  EXPECT_EQ(read.outcome, HeadOutcome::stopping);
}

}  // namespace
}  // namespace velmora::serve
