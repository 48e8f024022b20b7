// The LLM stream layer against the real simulator over loopback sockets.
#include "core/llm_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/utf8.h"
#include "loopback_server.h"
#include "plain_fetch.h"
#include "stream_harness.h"

namespace {

using namespace std::chrono_literals;
using test_support::chat_body;
using test_support::clear_sim_requests;
using test_support::LoopbackServer;
using test_support::plain_fetch;
using test_support::shared_sim;
using test_support::sim_requests;
using test_support::StreamHarness;
using test_support::StreamRecord;
using test_support::StreamRecorder;

// The UTF-8 bytes of U+FFFD, the character a lossy decoder puts in place of bytes that are not
// valid UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

// The simulator stamps each event with the current second; everything else is deterministic.
std::string without_timestamps(const std::string& text) {
  // The pattern is compiled once and reused. Setting the number to 0 on both sides lets two runs
  // of the same model be compared even when the clock ticked between them: "created":17 and
  // "created":18 both become "created":0.
  static const std::regex created(R"("created":\d+)");
  return std::regex_replace(text, created, R"("created":0)");
}

// What the simulator sends for `model_id`, fetched with a plain libcurl request.
test_support::FetchedResponse expected_response(const std::string& model_id) {
  // This is a request of its own, so it also shows up in the simulator's request list; tests that
  // count requests do not call it after clearing that list.
  return plain_fetch(shared_sim().chat_url(), "POST", chat_body(model_id));
}

// A loopback port nothing listens on.
int closed_port() {
  // The port number is read before the probe is destroyed on return. Once the probe is gone
  // nothing accepts there, which is what makes the connection_refused case fail at connect.
  LoopbackServer probe;
  return probe.port();
}

// ---- Every event form and every error text ------------------------------------------------

struct ErrorCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must differ between cases.
  const char* name;
  // A function instead of a string, so that the URL is worked out while the test runs and not when
  // the cases are registered.
  std::function<std::string()> url;  // empty result: the simulator's chat URL
  // Empty for the cases that fail without a reply from the simulator; no comparison body is
  // fetched for them.
  std::string model_id;
  core::HeaderList headers;
  // The expected error text, given the URL used and the body a plain fetch gets.
  std::function<std::string(const std::string& url, const std::string& body)> expected;
  // True for faults that strike after part of the body was delivered: data forms must then come
  // before the error form. In the other cases a single data form is a failure.
  bool data_before_error = false;
};

std::string simulator_url() { return {}; }

class StreamErrorText : public testing::TestWithParam<ErrorCase> {};

// Runs one failing request and checks that the text given to the finish callback and the text in
// the last event are the same, that the last event carries the ids of the request, and that
// nothing follows it.
TEST_P(StreamErrorText, SendsOneErrorFormAndAnswersWithTheSameText) {
  const ErrorCase& c = GetParam();
  // The case's function is called twice when it gives a URL, once for the emptiness check and once
  // for the value. For connection_refused each call probes a new port, so the result is stored and
  // used for both the request and the expected text.
  const std::string url = c.url().empty() ? shared_sim().chat_url() : c.url();
  const std::string body = chat_body(c.model_id);
  // Fetched before the stream starts, so the expected text can be cut from the same body the
  // simulator sends for this model. Cases without a model id expect no body in their text.
  const std::string expected_body =
      c.model_id.empty() ? std::string() : plain_fetch(url, "POST", body).body;
  // The case's own headers go first and a valid Content-Type is added behind them, so in the
  // header cases the invalid one is the only reason to refuse the request.
  core::HeaderList headers = c.headers;
  headers.emplace_back("Content-Type", "application/json");

  StreamHarness harness;
  StreamRecorder recorder;
  harness.start(recorder, url, body, headers, "r-err", "m-err");
  ASSERT_TRUE(recorder.wait_finished(20s));
  const StreamRecord record = recorder.snapshot();

  const std::string expected = c.expected(url, expected_body);
  ASSERT_TRUE(record.error.has_value());
  EXPECT_EQ(*record.error, expected);
  ASSERT_TRUE(record.ends_with_one_terminal_form());
  const core::ChunkEvent& last = record.events.back();
  EXPECT_EQ(last.round_id, "r-err");
  EXPECT_EQ(last.llm_id, "m-err");
  EXPECT_EQ(last.data, "");
  EXPECT_FALSE(last.done);
  EXPECT_EQ(last.error, expected);
  // Compares two booleans, so it fails both when data is missing before a mid-stream fault and
  // when data was forwarded ahead of an error that should have come alone.
  EXPECT_EQ(record.data_count() > 0, c.data_before_error);
  EXPECT_FALSE(record.event_after_finish);
}

// Here kept counts bytes, not characters. A body shorter than that is taken whole, and an empty
// one leaves the text ending in the colon and space, as in "HTTP 503: ".
std::string status_text(int status, const std::string& body, std::size_t kept) {
  return "HTTP " + std::to_string(status) + ": " + body.substr(0, kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamErrorText,
    testing::Values(
        ErrorCase{"url_does_not_parse",
                  [] { return std::string("not a url"); },
                  "",
                  {},
                  [](auto&, auto&) { return std::string("请求失败: builder error"); }},
        ErrorCase{"url_without_host",
                  [] { return std::string("mailto:ops@example.com"); },
                  "",
                  {},
                  [](auto& url, auto&) { return "请求失败: builder error for url (" + url + ")"; }},
        ErrorCase{"invalid_header_name",
                  simulator_url,
                  "",
                  {{"Bad Name", "x"}},
                  [](auto&, auto&) { return std::string("请求失败: builder error"); }},
        ErrorCase{"control_char_in_header_value",
                  simulator_url,
                  "",
                  {{"X-Key", "a\nb"}},
                  [](auto&, auto&) { return std::string("请求失败: builder error"); }},
        ErrorCase{"connection_refused",
                  [] {
                    // The port is put into the URL here, and the expected text below is built from
                    // the URL the test passes in, since another call to closed_port could give
                    // another number.
                    return "http://127.0.0.1:" + std::to_string(closed_port()) +
                           "/v1/chat/completions";
                  },
                  "",
                  {},
                  [](auto& url, auto&) {
                    // A refused connection, a close before the head and a reply that is not HTTP
                    // share this text: in each case no response head was received.
                    return "请求失败: error sending request for url (" + url + ")";
                  }},
        ErrorCase{"closed_before_head",
                  simulator_url,
                  "sim?fault=nohead",
                  {},
                  [](auto& url, auto&) {
                    return "请求失败: error sending request for url (" + url + ")";
                  }},
        ErrorCase{"reply_is_not_http",
                  simulator_url,
                  "sim?fault=nothttp",
                  {},
                  [](auto& url, auto&) {
                    return "请求失败: error sending request for url (" + url + ")";
                  }},
        ErrorCase{"redirect_loop",
                  simulator_url,
                  "sim?fault=redirect-loop",
                  {},
                  [](auto& url, auto&) {
                    // The URL in the text is the one the request was started with, not the one the
                    // last redirect pointed to.
                    return "请求失败: error following redirect for url (" + url + ")";
                  }},
        ErrorCase{
            "reset_mid_stream",
            simulator_url,
            "sim?tps=0&ttft=0&len=200&fault=reset@400",
            {},
            [](auto&, auto&) { return std::string("流传输错误: error decoding response body"); },
            true},
        ErrorCase{
            "closed_mid_stream",
            simulator_url,
            "sim?tps=0&ttft=0&len=200&fault=close@400",
            {},
            [](auto&, auto&) { return std::string("流传输错误: error decoding response body"); },
            true},
        ErrorCase{"status_500_long_body_keeps_300_bytes",
                  simulator_url,
                  "sim?fault=status:500",
                  {},
                  [](auto&, auto& body) { return status_text(500, body, 300); }},
        ErrorCase{"status_429_301_byte_body_loses_its_last_byte",
                  simulator_url,
                  "sim?fault=status:429",
                  {},
                  [](auto&, auto& body) {
                    // Guards the case itself: the body has to be one byte over the limit of 300
                    // for the cut to drop exactly its last byte. With a body of 300 bytes the test
                    // would pass without any cut.
                    EXPECT_EQ(body.size(), 301u);
                    return status_text(429, body, 300);
                  }},
        ErrorCase{"status_body_with_character_across_the_cut",
                  simulator_url,
                  "sim?fault=status:502:split300",
                  {},
                  // bytes 298..300 are one character: the text ends before it
                  [](auto&, auto& body) { return status_text(502, body, 298); }},
        ErrorCase{"status_short_body_kept_whole",
                  simulator_url,
                  "sim?fault=status:401:short",
                  {},
                  [](auto&, auto& body) { return status_text(401, body, body.size()); }},
        ErrorCase{"status_with_empty_body",
                  simulator_url,
                  "sim?fault=status:503:empty",
                  {},
                  [](auto&, auto&) { return std::string("HTTP 503: "); }},
        ErrorCase{"status_304_is_not_followed",
                  simulator_url,
                  "sim?fault=status:304",
                  {},
                  [](auto&, auto&) { return std::string("HTTP 304: "); }}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The way a body is split into events is not fixed, so the test joins the data forms and compares
// the whole text with a plain fetch. The done form must come last and carry neither data nor an
// error.
TEST(StreamEvents, DataFormsCarryTheBodyInOrderThenOneDoneForm) {
  const std::string model = "sim?tps=0&ttft=0&len=60";
  const auto expected = expected_response(model);
  StreamHarness harness;
  const StreamRecord record = harness.run_sim(model, "round-a", "model-b");
  ASSERT_TRUE(record.finished);
  EXPECT_FALSE(record.error.has_value());
  EXPECT_GT(record.data_count(), 0u);
  EXPECT_EQ(without_timestamps(record.text()), without_timestamps(expected.body));
  ASSERT_TRUE(record.ends_with_one_terminal_form());
  for (const auto& event : record.events) {
    EXPECT_EQ(event.round_id, "round-a");
    EXPECT_EQ(event.llm_id, "model-b");
  }
  const auto& done = record.events.back();
  EXPECT_TRUE(done.done);
  EXPECT_EQ(done.data, "");
  EXPECT_FALSE(done.error.has_value());
  EXPECT_FALSE(record.event_after_finish);
}

// With no body there is nothing to forward, so the done form is the only event; an empty data form
// ahead of it would make the size 2.
TEST(StreamEvents, EmptyBodyGivesOnlyTheDoneForm) {
  StreamHarness harness;
  const StreamRecord record = harness.run_sim("sim?fault=empty");
  ASSERT_TRUE(record.finished);
  EXPECT_FALSE(record.error.has_value());
  ASSERT_EQ(record.events.size(), 1u);
  EXPECT_TRUE(record.events[0].done);
}

struct RedirectCase {
  int code;
  // Also decides the body expected on the second request: POST repeats the original one, GET sends
  // none.
  std::string second_method;  // how the redirected request is sent
};

class StreamRedirect : public testing::TestWithParam<RedirectCase> {};

// The codes 301, 302 and 303 turn the POST into a GET without a body, while 307 and 308 repeat the
// POST with its body. The simulator's request list shows what was really sent on each hop.
TEST_P(StreamRedirect, IsFollowedWithTheMethodCommonClientsUse) {
  // The simulator is shared between tests, and the count of exactly two requests below holds only
  // if earlier ones are cleared first.
  clear_sim_requests(shared_sim().base_url());
  StreamHarness harness;
  const std::string model =
      "sim?tps=0&ttft=0&len=20&fault=redirect:" + std::to_string(GetParam().code);
  const StreamRecord record = harness.run_sim(model);
  ASSERT_TRUE(record.finished);
  // The message after the check is evaluated only when the check fails, which is when error holds
  // a value, so the dereference never meets an empty optional.
  EXPECT_FALSE(record.error.has_value()) << *record.error;
  EXPECT_GT(record.data_count(), 0u);
  const auto requests = sim_requests(shared_sim().base_url());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[1]["method"], GetParam().second_method);
  EXPECT_EQ(requests[1]["body"], GetParam().second_method == "POST" ? chat_body(model) : "");
}

INSTANTIATE_TEST_SUITE_P(Codes, StreamRedirect,
                         testing::Values(RedirectCase{301, "GET"}, RedirectCase{302, "GET"},
                                         RedirectCase{303, "GET"}, RedirectCase{307, "POST"},
                                         RedirectCase{308, "POST"}),
                         [](const auto& test_case) {
                           // The status code alone names the case, which works because each code
                           // is listed once.
                           return std::to_string(test_case.param.code);
                         });

// ---- UTF-8 ----------------------------------------------------------------------------------

TEST(StreamUtf8, CharactersSplitAcrossChunksArriveWhole) {
  // Two ways to cut a character in the middle: text made of emoji, and a body sent one byte at a
  // time. Both must give the same text as a plain fetch of the same model.
  for (const std::string model :
       {"sim?tps=0&ttft=0&kind=emoji&len=80", "sim?tps=0&ttft=0&len=40&fault=bytewise"}) {
    SCOPED_TRACE(model);
    const auto expected = expected_response(model);
    StreamHarness harness;
    const StreamRecord record = harness.run_sim(model);
    ASSERT_TRUE(record.finished);
    EXPECT_FALSE(record.error.has_value());
    EXPECT_EQ(without_timestamps(record.text()), without_timestamps(expected.body));
    // A decoder that handled each chunk by itself would turn the halves of a split character into
    // replacement characters, and one of them would be found here.
    EXPECT_EQ(record.text().find(kFffd), std::string::npos);
  }
}

// Pins the number of events to the chunks received: a chunk that completes no character still
// gives an event, with empty data, instead of being skipped.
TEST(StreamUtf8, OneDataFormPerChunkEvenWhenItsBytesAreHeldBack) {
  const std::string model = "sim?tps=0&ttft=0&len=10&fault=bytewise";
  StreamHarness harness;
  const StreamRecord record = harness.run_sim(model);
  ASSERT_TRUE(record.finished);
  // One byte per chunk: the middle bytes of a character give empty data forms.
  std::size_t empty_forms = 0;
  // Adds 1 for each event that is not the done form and has no data. The done form is left out
  // because its data is empty too.
  for (const auto& event : record.events) empty_forms += (!event.done && event.data.empty());
  EXPECT_GT(empty_forms, 0u);
  EXPECT_EQ(record.text().find(kFffd), std::string::npos);
}

TEST(StreamUtf8, InvalidBytesBecomeReplacementCharacters) {
  const std::string model = "sim?tps=0&ttft=0&len=40&fault=badutf8";
  const auto expected = expected_response(model);
  // Makes sure the simulator really sent invalid bytes. If decoding left the body unchanged, the
  // comparison below would hold without any replacement having taken place.
  ASSERT_FALSE(core::decode_utf8_lossy(expected.body) == expected.body) << "no invalid bytes sent";
  StreamHarness harness;
  const StreamRecord record = harness.run_sim(model);
  ASSERT_TRUE(record.finished);
  EXPECT_FALSE(record.error.has_value());
  EXPECT_NE(record.text().find(kFffd), std::string::npos);
  // The reference decodes the whole body in one go, the stream piece by piece. Equal results show
  // that chunk borders change neither the number nor the place of the replacement characters.
  EXPECT_EQ(without_timestamps(record.text()),
            without_timestamps(core::decode_utf8_lossy(expected.body)));
}

// ---- Headers sent exactly -------------------------------------------------------------------

TEST(StreamRequest, SendsTheGivenHeadersInOrderAndNoneOfItsOwn) {
  clear_sim_requests(shared_sim().base_url());
  // Chosen to catch any tidying on the way: one name twice in different case, an empty value,
  // which libcurl takes as an order to drop the header when written as a bare "Name:", and a value
  // with a tab inside.
  const core::HeaderList headers = {{"Authorization", "Bearer one"},
                                    {"authorization", "Bearer two"},
                                    {"Content-Type", "application/json"},
                                    {"x-api-key", "k-123"},
                                    {"anthropic-version", "2023-06-01"},
                                    {"X-Empty", ""},
                                    {"X-Tab", "a\tb"}};
  const std::string body = chat_body("sim?tps=0&ttft=0&len=5");
  StreamHarness harness;
  StreamRecorder recorder;
  harness.start(recorder, shared_sim().chat_url(), body, headers);
  ASSERT_TRUE(recorder.wait_finished(10s));

  const auto requests = sim_requests(shared_sim().base_url());
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent["method"], "POST");
  EXPECT_EQ(sent["body"], body);
  // Host and Content-Length belong to the transport and are checked apart. Every other header
  // received is collected here, so one added by libcurl, such as Accept, would make the comparison
  // with the given list fail.
  core::HeaderList given;
  bool has_host = false;
  std::string content_length;
  for (const auto& header : sent["headers"]) {
    const std::string name = header["name"];
    if (name == "Host") {
      has_host = true;
    } else if (name == "Content-Length") {
      content_length = header["value"];
    } else {
      given.emplace_back(name, header["value"]);
    }
  }
  EXPECT_TRUE(has_host);
  EXPECT_EQ(content_length, std::to_string(body.size()));
  // Compares the lists element by element, so order, spelling of the names, duplicates and empty
  // values all have to survive.
  EXPECT_EQ(given, headers);
}

// ---- Cancellation ---------------------------------------------------------------------------

// Cancels `key` and checks the stream then ends with the done form and a null answer, well
// within a generous bound (speed is measured by the benchmark, not here).
void expect_cancel_ends_with_done(StreamHarness& harness, StreamRecorder& recorder,
                                  const std::string& key) {
  // Counted before the cancel, since data that arrives afterwards is what the limit below is
  // about. With 3 forms seen here, at most 4 are accepted at the end.
  const auto before = recorder.snapshot().data_count();
  harness.streams.cancel(key);
  ASSERT_TRUE(recorder.wait_finished(2s)) << "the stream did not stop";
  const StreamRecord record = recorder.snapshot();
  EXPECT_FALSE(record.error.has_value());
  ASSERT_TRUE(record.ends_with_one_terminal_form());
  EXPECT_TRUE(record.events.back().done);
  EXPECT_LE(record.data_count(), before + 1);  // a chunk already on its way may still land
  // The key must be gone from the shared state once the stream ends; a leftover would stop the
  // next stream that uses the same key.
  EXPECT_FALSE(harness.state->contains(key));
  // Holds only when this was the harness's single stream. It is checked with no further wait, so
  // the count must already be down when the finish is reported.
  EXPECT_EQ(harness.streams.running(), 0u);
}

TEST(StreamCancel, WhileConnecting) {
  // A TLS handshake with a peer that accepts and never answers: still connecting.
  LoopbackServer mute_peer([](int fd) { test_support::wait_until_closed(fd); });
  StreamHarness harness;
  StreamRecorder recorder;
  // The https scheme is what holds the client in the connecting phase: it sends its part of the
  // handshake and waits for an answer that does not come.
  harness.start(recorder, mute_peer.url("https", "/v1/chat/completions"), "{}", {}, "r", "m");
  // Waits up to about 5 s (1000 rounds of 5 ms) for the peer to accept, so that the cancel hits a
  // connection that is under way and not one still queued.
  for (int i = 0; i < 1000 && mute_peer.accepted() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(mute_peer.accepted(), 1);
  expect_cancel_ends_with_done(harness, recorder, "r-m");
  EXPECT_EQ(recorder.snapshot().data_count(), 0u);
}

TEST(StreamCancel, WhileWaitingForTheHead) {
  clear_sim_requests(shared_sim().base_url());
  StreamHarness harness;
  StreamRecorder recorder;
  harness.start(recorder, shared_sim().chat_url(), chat_body("sim?fault=silent"),
                {{"Content-Type", "application/json"}}, "r", "m");
  // Cancelling before the simulator has the request would test the connecting phase again, so the
  // loop first polls its request list, up to 400 times with pauses of 5 ms.
  for (int i = 0; i < 400 && sim_requests(shared_sim().base_url()).empty(); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  expect_cancel_ends_with_done(harness, recorder, "r-m");
  EXPECT_EQ(recorder.snapshot().data_count(), 0u);
}

TEST(StreamCancel, WhileStreaming) {
  StreamHarness harness;
  StreamRecorder recorder;
  harness.start(recorder, shared_sim().chat_url(), chat_body("sim?tps=40&ttft=0&len=400"),
                {{"Content-Type", "application/json"}}, "r", "m");
  // Three data forms prove that the body is flowing when the cancel is made.
  ASSERT_TRUE(recorder.wait_data(3));
  expect_cancel_ends_with_done(harness, recorder, "r-m");
  // The end marker of the answer must be missing: its presence would mean that the stream ran to
  // its natural end and the cancel did nothing.
  EXPECT_EQ(recorder.snapshot().text().find("[DONE]"), std::string::npos);
}

TEST(StreamCancel, WhileTheServerIsSilentMidStream) {
  StreamHarness harness;
  StreamRecorder recorder;
  harness.start(recorder, shared_sim().chat_url(),
                chat_body("sim?tps=0&ttft=0&len=200&fault=stall:60@300"),
                {{"Content-Type", "application/json"}}, "r", "m");
  ASSERT_TRUE(recorder.wait_data(1));
  std::this_thread::sleep_for(100ms);  // the stall has begun
  // No more bytes arrive during the stall, so the stream cannot depend on the next chunk to notice
  // the cancel.
  expect_cancel_ends_with_done(harness, recorder, "r-m");
}

TEST(StreamCancel, DoesNotSuppressAnErrorStatus) {
  // An error head, then the rest of its body only once the test has cancelled.
  std::promise<void> head_sent;
  std::promise<void> cancelled;
  // A shared future can be copied, which keeps the lambda that captures it copyable as well; a
  // plain future can only be moved.
  auto cancelled_signal = cancelled.get_future().share();
  LoopbackServer slow_error([&head_sent, cancelled_signal](int fd) {
    test_support::read_request_head(fd);
    // The announced length of 15 covers both parts, 5 bytes of "slow " now and 10 of "error body"
    // later, so the client knows that the response is still incomplete when the cancel comes.
    test_support::send_all(fd,
                           "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 15\r\n\r\nslow ");
    head_sent.set_value();
    // The limit lets the handler go on when the test stops at a failed assertion before it has set
    // the signal.
    cancelled_signal.wait_for(10s);
    test_support::send_all(fd, "error body");
    test_support::wait_until_closed(fd);
  });
  StreamHarness harness;
  StreamRecorder recorder;
  harness.start(recorder, slow_error.url("http", "/v1/chat/completions"), "{}", {}, "r", "m");
  ASSERT_EQ(head_sent.get_future().wait_for(10s), std::future_status::ready);
  std::this_thread::sleep_for(300ms);  // the client reads the head meanwhile
  harness.streams.cancel("r-m");
  cancelled.set_value();
  ASSERT_TRUE(recorder.wait_finished(10s));
  const StreamRecord record = recorder.snapshot();
  // The full text shows that the rest of the body was still read after the cancel: giving up at
  // that moment would have left "slow " at most.
  EXPECT_EQ(record.error, "HTTP 500: slow error body");
  EXPECT_TRUE(record.ends_with_one_terminal_form());
  EXPECT_FALSE(harness.state->contains("r-m"));  // the request went with the stream
}

// A cancel that reaches a stream still waiting for its response head: the head that follows
// decides. An error status is still reported (the page records a failed request even after a
// stop); a successful one ends the stream with the done form, its body unforwarded.
struct HeadAfterCancelCase {
  const char* name;
  const char* response;  // sent once the cancel has been made
  // Without a value the stream is expected to end with the done form and no error.
  std::optional<std::string> error;
};

class StreamCancelBeforeTheHead : public testing::TestWithParam<HeadAfterCancelCase> {};

// The server holds its answer back until the cancel has been made, so the order of request, cancel
// and head is the same in every run. Only the head differs between the cases.
TEST_P(StreamCancelBeforeTheHead, TheHeadThatFollowsDecides) {
  std::promise<void> request_read;
  std::promise<void> cancelled;
  auto cancelled_signal = cancelled.get_future().share();
  const char* response = GetParam().response;
  LoopbackServer late_head([&request_read, cancelled_signal, response](int fd) {
    test_support::read_request_head(fd);
    // Set after the request head was read, so the test cancels a stream that has sent its request
    // and now waits for the reply.
    request_read.set_value();
    cancelled_signal.wait_for(10s);
    std::this_thread::sleep_for(100ms);  // the cancel has reached the network thread
    test_support::send_all(fd, response);
    test_support::wait_until_closed(fd);
  });
  StreamHarness harness;
  StreamRecorder recorder;
  harness.start(recorder, late_head.url("http", "/v1/chat/completions"), "{}", {}, "r", "m");
  ASSERT_EQ(request_read.get_future().wait_for(10s), std::future_status::ready);
  harness.streams.cancel("r-m");
  cancelled.set_value();
  ASSERT_TRUE(recorder.wait_finished(10s));
  const StreamRecord record = recorder.snapshot();
  EXPECT_EQ(record.error, GetParam().error);
  // Applies to both cases: the successful reply does carry a chunk of body, and it must not be
  // forwarded.
  EXPECT_EQ(record.data_count(), 0u);
  EXPECT_TRUE(record.ends_with_one_terminal_form());
  // Exactly one of the two endings is allowed: the done form when no error is expected, the error
  // form otherwise.
  EXPECT_EQ(record.events.back().done, !GetParam().error.has_value());
  EXPECT_FALSE(harness.state->contains("r-m"));
}

// The lengths match the bodies: "bad api key" has 11 bytes and the chunk "data: " has 6. The
// chunked reply has no closing chunk of size 0, so that stream cannot finish by itself and its end
// must come from the cancel.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamCancelBeforeTheHead,
    testing::Values(
        HeadAfterCancelCase{"error_status",
                            "HTTP/1.1 401 Unauthorized\r\nContent-Length: 11\r\n\r\nbad api key",
                            "HTTP 401: bad api key"},
        HeadAfterCancelCase{"success",
                            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n6\r\ndata: \r\n",
                            std::nullopt}),
    [](const testing::TestParamInfo<HeadAfterCancelCase>& param) {
      return std::string(param.param.name);
    });

// The host's own cancel for a page that went away: nobody is left to read an error status, so the
// stream ends at once instead of waiting for a head (here an error that comes half a second
// later, well inside the wait a user's stop would give it).
TEST(StreamCancelForAPageGone, EndsBeforeTheHeadWithoutWaitingForIt) {
  std::promise<void> request_read;
  std::promise<void> cancelled;
  auto cancelled_signal = cancelled.get_future().share();
  LoopbackServer late_error([&request_read, cancelled_signal](int fd) {
    test_support::read_request_head(fd);
    request_read.set_value();
    cancelled_signal.wait_for(10s);
    // Long enough that a stream which waited for the head would receive the 401 and report it, so
    // the two behaviours can be told apart.
    std::this_thread::sleep_for(500ms);
    test_support::send_all(fd,
                           "HTTP/1.1 401 Unauthorized\r\nContent-Length: 11\r\n\r\nbad api key");
    test_support::wait_until_closed(fd);
  });
  StreamHarness harness;
  StreamRecorder recorder;
  harness.start(recorder, late_error.url("http", "/v1/chat/completions"), "{}", {}, "r", "m");
  ASSERT_EQ(request_read.get_future().wait_for(10s), std::future_status::ready);
  // The only difference in the call from the test above, where the default makes the stream wait
  // for the head and report a 401.
  harness.streams.cancel("r-m", /*wait_for_head=*/false);
  cancelled.set_value();
  ASSERT_TRUE(recorder.wait_finished(10s));
  const StreamRecord record = recorder.snapshot();
  // An error here would mean that the stream had waited for the late reply after all.
  EXPECT_EQ(record.error, std::nullopt);
  EXPECT_EQ(record.data_count(), 0u);
  EXPECT_TRUE(record.ends_with_one_terminal_form());
  EXPECT_TRUE(record.events.back().done);
  EXPECT_FALSE(harness.state->contains("r-m"));
}

// Both streams share the round id and differ in the model id, so the cancel must match the whole
// key, "round-a", and not just its first part.
TEST(StreamCancel, OneStreamOfARoundLeavesTheOthersRunning) {
  StreamHarness harness;
  StreamRecorder first;
  StreamRecorder second;
  const std::string body = chat_body("sim?tps=100&ttft=0&len=60");
  harness.start(first, shared_sim().chat_url(), body, {}, "round", "a");
  harness.start(second, shared_sim().chat_url(), body, {}, "round", "b");
  ASSERT_TRUE(first.wait_data(1));
  harness.streams.cancel("round-a");
  ASSERT_TRUE(first.wait_finished(2s));
  ASSERT_TRUE(second.wait_finished(10s));
  // The end marker proves that the second stream got its complete answer and was not merely closed
  // without an error.
  EXPECT_NE(second.snapshot().text().find("[DONE]"), std::string::npos);
  EXPECT_FALSE(second.snapshot().error.has_value());
}

TEST(StreamCancel, BeforeTheStreamStartsStopsItWithoutARequest) {
  clear_sim_requests(shared_sim().base_url());
  StreamHarness harness;
  // No stream has this key yet, so the request is kept in the shared state until one starts or the
  // request has become too old.
  harness.streams.cancel("early-m");
  harness.streams.cancel("early-m");  // twice: still one request, honoured once
  StreamRecorder recorder;
  harness.start(recorder, shared_sim().chat_url(), chat_body("sim?tps=0&ttft=0&len=5"), {}, "early",
                "m");
  ASSERT_TRUE(recorder.wait_finished(2s));
  const StreamRecord record = recorder.snapshot();
  EXPECT_FALSE(record.error.has_value());
  // The done form is the only event: the stream is answered as a normal stop, with no data and no
  // error.
  ASSERT_EQ(record.events.size(), 1u);
  EXPECT_TRUE(record.events[0].done);
  EXPECT_FALSE(harness.state->contains("early-m"));
  // Shows that the stream was stopped before it reached the network, not aborted after sending.
  EXPECT_TRUE(sim_requests(shared_sim().base_url()).empty());

  // The next stream with the same key is not stopped.
  StreamRecorder again;
  // The first stream used up the stored request. If the second cancel had been kept as an entry of
  // its own, this stream would end without data.
  harness.start(again, shared_sim().chat_url(), chat_body("sim?tps=0&ttft=0&len=5"), {}, "early",
                "m");
  ASSERT_TRUE(again.wait_finished(10s));
  EXPECT_GT(again.snapshot().data_count(), 0u);
}

TEST(StreamCancel, AStaleRequestIsClearedAndTheStreamRuns) {
  StreamHarness harness;
  // Puts a cancel request in the state as if it had been made 11 s ago. Unlike the fresh one in
  // the test above, it must not stop the stream, and it has to be removed when the stream starts.
  harness.state->request("stale-m", core::AppState::Clock::now() - 11s);
  StreamRecorder recorder;
  harness.start(recorder, shared_sim().chat_url(), chat_body("sim?tps=0&ttft=0&len=5"), {}, "stale",
                "m");
  ASSERT_TRUE(recorder.wait_finished(10s));
  EXPECT_GT(recorder.snapshot().data_count(), 0u);
  EXPECT_FALSE(harness.state->contains("stale-m"));
}

// ---- Many streams at once -------------------------------------------------------------------

// The answer text of an OpenAI-style event stream: the content deltas joined.
std::string answer_text(const std::string& stream_text) {
  // Walks the text from one "data: " to the next blank line. Joining the deltas makes streams
  // comparable whose ids, timestamps or chunk borders differ.
  std::string answer;
  std::size_t at = 0;
  while ((at = stream_text.find("data: ", at)) != std::string::npos) {
    const auto end = stream_text.find("\n\n", at);
    // The 6 is the length of "data: ". If no blank line follows, end is npos, the payload is the
    // rest of the text, and the next search from npos finds nothing, which ends the loop.
    const std::string payload = stream_text.substr(at + 6, end - at - 6);
    at = end;
    if (payload == "[DONE]") break;
    const auto event = nlohmann::json::parse(payload, nullptr, false);
    // Skips a payload that does not parse and an event whose choices list is empty, as there is no
    // first choice to read from.
    if (event.is_discarded() || event["choices"].empty()) continue;
    // A delta without content, such as one that only names the role, adds an empty string.
    answer += event["choices"][0]["delta"].value("content", "");
  }
  return answer;
}

TEST(StreamParallel, HundredStreamsKeepTheirOrderAndNeverMix) {
  constexpr int kStreams = 100;
  const std::string model = "sim?tps=400&ttft=0&len=120&chunk=1";
  const std::string expected = answer_text(expected_response(model).body);
  // Guards the comparisons below: if the reference were empty, a hundred empty answers would pass.
  ASSERT_FALSE(expected.empty());

  StreamHarness harness;
  // Created at full size and never resized, so no recorder moves while the streams write to it.
  std::vector<StreamRecorder> recorders(kStreams);
  for (int i = 0; i < kStreams; ++i) {
    harness.start(recorders[i], shared_sim().chat_url(), chat_body(model), {}, "round",
                  "model-" + std::to_string(i));
  }
  for (int i = 0; i < kStreams; ++i) {
    ASSERT_TRUE(recorders[i].wait_finished(30s)) << i;
    const StreamRecord record = recorders[i].snapshot();
    EXPECT_FALSE(record.error.has_value()) << i;
    EXPECT_TRUE(record.ends_with_one_terminal_form()) << i;
    for (const auto& event : record.events) {
      // Each stream has its own model id, so an event delivered to the wrong recorder is caught
      // here even though all the streams carry the same answer.
      ASSERT_EQ(event.llm_id, "model-" + std::to_string(i));
    }
    // Equal text means that no delta was lost, repeated or put out of order while the hundred
    // streams shared the loop.
    EXPECT_EQ(answer_text(record.text()), expected) << i;
  }
  EXPECT_EQ(harness.network_loop.active_count(), 0u);
}

// The recorders are declared outside the block and outlive the harness, whose destruction at the
// end of the block is the shutdown under test. One stream has no response yet and the other is in
// the middle of its body.
TEST(NetworkLoopShutdown, EndsRunningStreamsPromptlyAndSilently) {
  StreamRecorder silent;
  StreamRecorder streaming;
  const auto started = std::chrono::steady_clock::now();
  {
    StreamHarness harness;
    harness.start(silent, shared_sim().chat_url(), chat_body("sim?fault=silent"), {}, "r", "1");
    harness.start(streaming, shared_sim().chat_url(), chat_body("sim?tps=20&len=400"), {}, "r",
                  "2");
    ASSERT_TRUE(streaming.wait_data(1));
  }
  // The time covers starting, waiting for the first data and shutting down, so a destructor that
  // waited for either stream to end by itself would go over the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // A shutdown is neither done nor an error for the page: no finish is reported, and the silent
  // stream has produced no event at all.
  EXPECT_FALSE(silent.snapshot().finished);
  EXPECT_TRUE(silent.snapshot().events.empty());
  EXPECT_FALSE(streaming.snapshot().finished);
}

}  // namespace

namespace {

// ---- A callback that throws -----------------------------------------------------------------

struct ThrowingCase {
  // Used as the test's name, like the name in ErrorCase.
  const char* name;
  // Whether the page's side throws on this event.
  bool (*throws_on)(const core::ChunkEvent& event, int data_forms_before);
};

class StreamCallbackThrows : public testing::TestWithParam<ThrowingCase> {};

// The callback given to the stream throws at a chosen event. The exception must not escape from
// the network thread; it ends the stream with an error form that contains the exception's message,
// and the finish callback gets the same text.
TEST_P(StreamCallbackThrows, EndsWithTheErrorFormAndAnErrorAnswer) {
  StreamHarness harness;
  StreamRecorder recorder;
  core::StreamCallbacks recording = recorder.callbacks();
  // Held by a shared pointer so that all copies of the callback count together, and atomic because
  // the callback need not run on the test's thread.
  auto data_forms = std::make_shared<std::atomic<int>>(0);
  core::StreamCallbacks throwing{[on_event = recording.on_event, data_forms,
                                  throws_on = GetParam().throws_on](const core::ChunkEvent& event) {
                                   // The check runs before the event is counted or recorded, so
                                   // the recorder never sees the event that failed. Neither case
                                   // throws on an error form, which lets the final one through.
                                   if (throws_on(event, data_forms->load()))
                                     throw std::runtime_error("event not sent");
                                   if (!event.done && !event.error) ++*data_forms;
                                   on_event(event);
                                 },
                                 recording.on_finish};
  // Calls the stream layer directly, since the harness's start takes a recorder and this test has
  // to pass its own callbacks.
  harness.streams.stream(core::LlmRequest{shared_sim().chat_url(),
                                          {{"Content-Type", "application/json"}},
                                          chat_body("sim?tps=0&ttft=0&len=40"),
                                          "r",
                                          "m"},
                         throwing);
  ASSERT_TRUE(recorder.wait_finished(10s));
  const StreamRecord record = recorder.snapshot();
  const std::string expected = "流传输错误: internal error (event not sent)";
  EXPECT_EQ(record.error, expected);
  ASSERT_FALSE(record.events.empty());
  // Matters most for the case that throws on the done form: the failed done form must be replaced
  // by an error form, not followed by another done.
  EXPECT_FALSE(record.events.back().done);
  EXPECT_EQ(record.events.back().error, expected);
  EXPECT_TRUE(record.ends_with_one_terminal_form());
  EXPECT_EQ(harness.streams.running(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamCallbackThrows,
    testing::Values(ThrowingCase{"on_a_data_form",
                                 [](const core::ChunkEvent& event, int before) {
                                   // With two data forms already delivered, this throws on the
                                   // third, so the failure comes in the middle of a running
                                   // stream.
                                   return !event.done && !event.error && before == 2;
                                 }},
                    ThrowingCase{"on_the_done_form",
                                 [](const core::ChunkEvent& event, int) { return event.done; }}),
    [](const testing::TestParamInfo<ThrowingCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
