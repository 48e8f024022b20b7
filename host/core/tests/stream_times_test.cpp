// The host's stream times against the simulator's pacing. The simulator never sends a piece
// before its scheduled time and the host's clock starts before the request leaves, so every
// arrival time is at least its scheduled time: these bounds hold however busy the machine is.
// How close the times come to the pacing is measured by the benchmark, never here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_harness.h"

namespace {

using test_support::StreamHarness;
using test_support::StreamRecord;

// A data form that carries answer text: the simulator writes each text event on its own.
bool carries_text(const core::ChunkEvent& event) {
  return event.data.find("\"content\":\"") != std::string::npos &&
         event.data.find("\"content\":\"\"") == std::string::npos;
}

struct PacingCase {
  const char* name;
  int ttft_ms;
  double tokens_per_second;
  int chunk_tokens;
  int length_tokens;
};

class StreamTimes : public testing::TestWithParam<PacingCase> {};

TEST_P(StreamTimes, EveryArrivalIsStampedNoSoonerThanItsPacedTime) {
  const PacingCase& c = GetParam();
  const std::string model = "sim?ttft=" + std::to_string(c.ttft_ms) +
                            "&tps=" + std::to_string(static_cast<int>(c.tokens_per_second)) +
                            "&chunk=" + std::to_string(c.chunk_tokens) +
                            "&len=" + std::to_string(c.length_tokens);
  StreamHarness harness;
  const StreamRecord record = harness.run_sim(model);
  ASSERT_TRUE(record.finished);
  ASSERT_FALSE(record.error.has_value());
  ASSERT_TRUE(record.ends_with_one_terminal_form());

  const double piece_ms = c.chunk_tokens * 1000.0 / c.tokens_per_second;
  double previous = 0;
  int text_pieces = 0;
  for (const auto& event : record.events) {
    // One clock per stream: times never go back, and the head came before any byte of the body.
    EXPECT_GE(event.at_ms, previous);
    previous = event.at_ms;
    ASSERT_TRUE(event.head_ms.has_value());
    EXPECT_LE(*event.head_ms, record.events.front().at_ms);
    if (!carries_text(event)) continue;
    // Piece k (from 0) is paced at ttft + k pieces' time; allow a microsecond of rounding.
    EXPECT_GE(event.at_ms, c.ttft_ms + text_pieces * piece_ms - 0.001) << "piece " << text_pieces;
    ++text_pieces;
  }
  EXPECT_EQ(text_pieces, c.length_tokens / c.chunk_tokens);
  // The done form carries the end, after the last piece.
  EXPECT_TRUE(record.events.back().done);
  EXPECT_GE(record.events.back().at_ms, c.ttft_ms + (text_pieces - 1) * piece_ms);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamTimes,
                         testing::Values(PacingCase{"slow_start", 150, 100, 2, 16},
                                         PacingCase{"fast_decode", 50, 400, 2, 40}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(StreamTimes, AFailureBeforeTheHeadCarriesItsEndButNoHeadTime) {
  StreamHarness harness;
  const StreamRecord record = harness.run_sim("sim?fault=nohead");
  ASSERT_TRUE(record.error.has_value());
  ASSERT_EQ(record.events.size(), 1u);
  EXPECT_FALSE(record.events[0].head_ms.has_value());
  EXPECT_GT(record.events[0].at_ms, 0.0);
}

TEST(StreamTimes, AnErrorStatusCarriesItsHeadTime) {
  StreamHarness harness;
  const StreamRecord record = harness.run_sim("sim?ttft=0&fault=status:500:short");
  ASSERT_TRUE(record.error.has_value());
  ASSERT_EQ(record.events.size(), 1u);
  ASSERT_TRUE(record.events[0].head_ms.has_value());
  EXPECT_GE(record.events[0].at_ms, *record.events[0].head_ms);
}

}  // namespace
