// The hand-over between the network thread and the server thread, without a network.
#include "serve/proxy_stream.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora::serve {
namespace {

// For waits that should end through the stream itself or through the time limit.
const ProxyStream::StopCheck kNeverStopping = [] { return false; };

// The extra thread plays the network side while the test's own thread plays the server side.
TEST(ProxyStream, HandsOverHeadBodyAndEndInOrder) {
  ProxyStream stream;
  std::thread network([&] {
    // Content-Type is neither first nor in its usual case, so the lookup must search the whole
    // list and ignore case.
    stream.on_head(200, {{"X-Other", "1"}, {"content-TYPE", "text/event-stream"}});
    EXPECT_TRUE(stream.on_body("data: a\n\n"));
    EXPECT_TRUE(stream.on_body("data: b\n\n"));
    stream.on_end(core::Outcome{});
  });
  const auto head = stream.wait_for_head(kNeverStopping, std::chrono::minutes(1));
  ASSERT_TRUE(std::holds_alternative<ProxyStream::Head>(head));
  EXPECT_EQ(std::get<ProxyStream::Head>(head).status, 200);
  EXPECT_EQ(std::get<ProxyStream::Head>(head).content_type, "text/event-stream");
  // Joining first makes the next result certain: both pieces and the end are already in the
  // stream, so the two 9-byte pieces come out as one of 18 bytes. Without the join, the wait could
  // return the first piece alone.
  network.join();
  // Bytes that came before the end are handed out first, then the end.
  const auto body = stream.wait_for_body(kNeverStopping);
  ASSERT_TRUE(std::holds_alternative<ProxyStream::Piece>(body));
  EXPECT_EQ(std::get<ProxyStream::Piece>(body).bytes, "data: a\n\ndata: b\n\n");
  const auto end = stream.wait_for_body(kNeverStopping);
  ASSERT_TRUE(std::holds_alternative<ProxyStream::End>(end));
  EXPECT_EQ(std::get<ProxyStream::End>(end).outcome.kind, core::OutcomeKind::kCompleted);
}

TEST(ProxyStream, ReportsAFailureBeforeTheHead) {
  ProxyStream stream;
  core::Outcome failed;
  failed.kind = core::OutcomeKind::kSendError;
  failed.description = "error sending request for url (http://127.0.0.1:1/)";
  // The end comes with no head before it, so wait_for_head must hand over the End at once, with
  // its description, and not sit out the minute.
  stream.on_end(failed);
  const auto head = stream.wait_for_head(kNeverStopping, std::chrono::minutes(1));
  ASSERT_TRUE(std::holds_alternative<ProxyStream::End>(head));
  EXPECT_EQ(std::get<ProxyStream::End>(head).outcome.description, failed.description);
}

TEST(ProxyStream, GivesUpWaitingWhenStoppingOrPastTheLimit) {
  ProxyStream stream;
  // With a limit of zero and nothing received, the wait has to return at once.
  EXPECT_TRUE(std::holds_alternative<ProxyStream::TimedOut>(
      stream.wait_for_head(kNeverStopping, std::chrono::milliseconds(0))));
  // The minute is far from over, so only the stop check can end this wait.
  EXPECT_TRUE(std::holds_alternative<ProxyStream::Stopped>(
      stream.wait_for_head([] { return true; }, std::chrono::minutes(1))));
  // wait_for_body takes no time limit; when no bytes or end arrive, the stop check is its only way
  // out.
  EXPECT_TRUE(
      std::holds_alternative<ProxyStream::Stopped>(stream.wait_for_body([] { return true; })));
}

TEST(ProxyStream, StopsTakingBodyOnceThePageHasGone) {
  ProxyStream stream;
  stream.on_head(200, {});
  EXPECT_TRUE(stream.on_body("x"));
  stream.detach();
  // False tells the network side that nobody wants the rest. The earlier piece was accepted
  // although nothing had read it, so it is detach() that makes the difference.
  EXPECT_FALSE(stream.on_body("y"));
}

}  // namespace
}  // namespace velmora::serve
