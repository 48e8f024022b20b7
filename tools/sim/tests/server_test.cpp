// The simulator over real sockets: event shapes of both wire formats, determinism, faults and
// the request log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "server.h"
#include "sim_client.h"
#include "text_units.h"

namespace sim {
namespace {

using nlohmann::json;
using probe::chat_request;
using probe::parse_events;
using probe::post;

constexpr const char* kChat = "/v1/chat/completions";
constexpr const char* kMessages = "/v1/messages";

// Runs one real server for a whole test suite on a background thread. The suites derived from this
// class reuse the same static fields one after another, each starting and stopping its own server.
// Tests in one suite share the request log, so those that inspect it clear it first.
class SimServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<Server>(Server::Options{.threads = 16});
    // Binding happens before the thread starts, so port_ is known and fixed by the time a test
    // uses it. Port 0 asks the system for a free one.
    port_ = server_->bind("127.0.0.1", 0);
    ASSERT_GT(port_, 0);
    // listen() blocks until the server is stopped, so it needs its own thread. The loop below
    // holds the tests back until the server is running.
    thread_ = std::thread([] { server_->listen(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  static void TearDownTestSuite() {
    // The order matters: stop() ends listen(), join() waits for the thread to leave it, and only
    // then may the server that thread was using be destroyed.
    server_->stop();
    thread_.join();
    server_.reset();
  }

  static probe::Reply chat(const json& body, const httplib::Headers& headers = {}) {
    return post(port_, kChat, body, headers);
  }
  static probe::Reply messages(const json& body) { return post(port_, kMessages, body); }

  static inline std::unique_ptr<Server> server_;
  static inline std::thread thread_;
  static inline int port_ = 0;
};

// --- OpenAI-compatible stream ------------------------------------------------------------------

class OpenAiStreamTest : public SimServerTest, public ::testing::WithParamInterface<bool> {};

// With usage the stream has eight events: role, four deltas, finish, usage and [DONE]. Without it
// there are seven.
TEST_P(OpenAiStreamTest, RoleDeltasFinishUsageDone) {
  const bool include_usage = GetParam();
  auto request = chat_request("sim-instant?len=10&chunk=3");
  if (include_usage) request["stream_options"] = {{"include_usage", true}};
  const auto reply = chat(request);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.find("Content-Type")->second, "text/event-stream; charset=utf-8");

  const auto events = parse_events(reply.body);
  // The subtraction below is unsigned. At least four events keep size() - 3 from wrapping round or
  // reaching the role chunk.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.back().data, "[DONE]");
  const auto first = json::parse(events.front().data);
  EXPECT_EQ(first["object"], "chat.completion.chunk");
  EXPECT_EQ(first["choices"][0]["delta"]["role"], "assistant");

  // Counts back from the end, past [DONE] and the optional usage chunk. Both forms give index 5,
  // from 8 - 3 or 7 - 2.
  const std::size_t finish_at = events.size() - (include_usage ? 3 : 2);
  const auto finish = json::parse(events[finish_at].data);
  EXPECT_EQ(finish["choices"][0]["finish_reason"], "stop");
  EXPECT_TRUE(finish["choices"][0]["delta"].empty());
  // 10 tokens in chunks of 3: four content deltas between the role and finish chunks.
  EXPECT_EQ(finish_at - 1, 4u);
  for (std::size_t i = 1; i < finish_at; ++i) {
    EXPECT_TRUE(json::parse(events[i].data)["choices"][0]["delta"]["content"].is_string());
  }

  const std::string text = probe::openai_text(reply.body);
  // A token is four UTF-16 units of text here, so 10 tokens make 40.
  EXPECT_EQ(utf16_length(text), 40u);
  if (include_usage) {
    const auto usage_chunk = json::parse(events[events.size() - 2].data);
    // The usage chunk has an empty choices array, so a reader must check for that before taking
    // choices[0].
    EXPECT_TRUE(usage_chunk["choices"].empty());
    EXPECT_EQ(usage_chunk["usage"]["completion_tokens"], 10);
    EXPECT_EQ(usage_chunk["usage"]["total_tokens"],
              usage_chunk["usage"]["prompt_tokens"].get<int>() + 10);
  }
}

INSTANTIATE_TEST_SUITE_P(IncludeUsage, OpenAiStreamTest, ::testing::Bool());

// Six reasoning tokens in chunks of two give three deltas, and four answer tokens give two. The
// expected list holds exactly these five, in this order.
TEST_F(SimServerTest, OpenAiReasoningDeltasComeBeforeTheAnswer) {
  const auto reply = chat(chat_request("sim-instant?len=4&rlen=6&chunk=2"));
  ASSERT_EQ(reply.status, 200);
  std::vector<std::string> order;
  for (const auto& event : parse_events(reply.body)) {
    // [DONE] is not JSON and would make the parse below throw.
    if (event.data == "[DONE]") continue;
    const auto delta = json::parse(event.data)["choices"][0]["delta"];
    if (delta.contains("reasoning_content")) order.push_back("reasoning");
    // The null default covers deltas that have no content key, such as the finish chunk. Empty
    // strings are dropped too, so a role chunk does not count as answer text.
    const auto content = delta.value("content", json());
    if (content.is_string() && !content.get<std::string>().empty()) {
      order.push_back("content");
    }
  }
  const std::vector<std::string> expected = {"reasoning", "reasoning", "reasoning", "content",
                                             "content"};
  EXPECT_EQ(order, expected);
}

// --- Anthropic stream --------------------------------------------------------------------------

class AnthropicStreamTest : public SimServerTest, public ::testing::WithParamInterface<bool> {};

// Reduces the stream to a list of names and compares it whole, so a missing, extra or misplaced
// event fails the test. The parameter adds two reasoning tokens, which brings in a thinking block
// before the text block.
TEST_P(AnthropicStreamTest, EventSequence) {
  const bool reasoning = GetParam();
  const auto reply = messages(
      chat_request(std::string("sim-instant?len=4&chunk=2") + (reasoning ? "&rlen=2" : "")));
  ASSERT_EQ(reply.status, 200);

  std::vector<std::string> names;
  json message_delta;
  for (const auto& event : parse_events(reply.body)) {
    const auto data = json::parse(event.data);
    // The event name on the wire and the type inside the JSON have to agree.
    EXPECT_EQ(data["type"], event.name);
    std::string name = event.name;
    // Thinking, signature and text deltas share one event name, so the inner type takes its place
    // in the list.
    if (name == "content_block_delta") name = data["delta"]["type"];
    // A block start gets its block type as a suffix, for example "content_block_start:text".
    if (name == "content_block_start") {
      name += ':';
      name += data["content_block"]["type"].get<std::string>();
    }
    if (name == "message_delta") message_delta = data;
    names.push_back(name);
  }
  std::vector<std::string> expected = {"message_start"};
  if (reasoning) {
    // The thinking block is signed and closed before the text block opens. The ping follows the
    // first block start, whichever kind that is.
    for (const char* name : {"content_block_start:thinking", "ping", "thinking_delta",
                             "signature_delta", "content_block_stop", "content_block_start:text"}) {
      expected.push_back(name);
    }
  } else {
    expected.insert(expected.end(), {"content_block_start:text", "ping"});
  }
  expected.insert(expected.end(), {"text_delta", "text_delta", "content_block_stop",
                                   "message_delta", "message_stop"});
  EXPECT_EQ(names, expected);
  EXPECT_EQ(message_delta["delta"]["stop_reason"], "end_turn");
  // Reasoning counts as output: 2 thinking tokens and 4 answer tokens make 6.
  EXPECT_EQ(message_delta["usage"]["output_tokens"], reasoning ? 6 : 4);
}

INSTANTIATE_TEST_SUITE_P(Reasoning, AnthropicStreamTest, ::testing::Bool());

// --- Determinism and the non-streamed answer ---------------------------------------------------

TEST_F(SimServerTest, UsageReportsTheGivenCountInBothDialects) {
  // The usage parameter overrides the reported total and not the answer itself: 321 is expected
  // although the lengths add up to 14. The reasoning detail still reports its own 4.
  auto request = chat_request("sim-instant?len=10&rlen=4&usage=321");
  request["stream_options"] = {{"include_usage", true}};
  const auto openai = parse_events(chat(request).body);
  // The usage chunk comes second to last, just before [DONE].
  const auto usage = json::parse(openai[openai.size() - 2].data)["usage"];
  EXPECT_EQ(usage["completion_tokens"], 321);
  EXPECT_EQ(usage["completion_tokens_details"]["reasoning_tokens"], 4);

  // Stays empty if no message_delta arrives, and the assertion below then stops the test before
  // the dereference.
  std::optional<json> delta_usage;
  for (const auto& event :
       parse_events(messages(chat_request("sim-instant?len=10&usage=321")).body)) {
    if (event.name == "message_delta") delta_usage = json::parse(event.data)["usage"];
  }
  ASSERT_TRUE(delta_usage.has_value());
  EXPECT_EQ((*delta_usage)["output_tokens"], 321);
}

TEST_F(SimServerTest, StrictRejectsStreamOptionsOnly) {
  // The same strict model id succeeds first, so the later 400 can come only from the added
  // stream_options field.
  auto request = chat_request("sim-instant?len=4&strict=1");
  EXPECT_EQ(chat(request).status, 200);
  request["stream_options"] = {{"include_usage", true}};
  const auto rejected = chat(request);
  EXPECT_EQ(rejected.status, 400);
  EXPECT_NE(rejected.body.find("stream_options"), std::string::npos);
}

// One wire format and the error it ends its stream with. The name also becomes the test's name
// suffix.
struct ErrorEventCase {
  const char* name;
  bool anthropic;
  const char* event_name;  // "" for a bare data line
  const char* message;
};

class ErrorEventTest : public SimServerTest,
                       public ::testing::WithParamInterface<ErrorEventCase> {};

TEST_P(ErrorEventTest, EndsA200StreamMidAnswerWithTheDialectsError) {
  const auto& c = GetParam();
  // The full answer would be 20 tokens, or 80 UTF-16 units, so the 40 units checked at the end are
  // exactly half.
  const auto request = chat_request("sim-instant?len=20&chunk=2&fault=errorevent");
  const auto reply = c.anthropic ? messages(request) : chat(request);
  // The status is still 200, because the failure is reported inside the stream and not in the
  // response head.
  ASSERT_EQ(reply.status, 200);
  const auto events = parse_events(reply.body);
  ASSERT_FALSE(events.empty());
  const auto& last = events.back();
  // For the bare data line, the parser leaves the event name empty, which matches the "" in the
  // case.
  EXPECT_EQ(last.name, c.event_name);
  EXPECT_EQ(json::parse(last.data)["error"]["message"], c.message);
  // Half the answer came first.
  const std::string text =
      c.anthropic ? probe::anthropic_text(reply.body) : probe::openai_text(reply.body);
  EXPECT_EQ(utf16_length(text), 40u);
}

INSTANTIATE_TEST_SUITE_P(
    Dialects, ErrorEventTest,
    ::testing::Values(ErrorEventCase{"openai", false, "",
                                     "The server had an error while processing your request."},
                      ErrorEventCase{"anthropic", true, "error", "Overloaded"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The text has to depend on the request alone. It is compared across a repeat, the other wire
// format and the non-streamed answers, then with a different question, which must give different
// text.
TEST_F(SimServerTest, SameRequestSameTextAcrossDialectsAndStreaming) {
  const std::string model = "sim-instant?len=30&chunk=5";
  const std::string text = probe::openai_text(chat(chat_request(model, "同一个问题")).body);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(probe::openai_text(chat(chat_request(model, "同一个问题")).body), text);
  EXPECT_EQ(probe::anthropic_text(messages(chat_request(model, "同一个问题")).body), text);

  const auto whole = json::parse(chat(chat_request(model, "同一个问题", false)).body);
  EXPECT_EQ(whole["object"], "chat.completion");
  EXPECT_EQ(whole["choices"][0]["message"]["content"], text);
  // The non-streamed answer reports its token count without stream_options being set.
  EXPECT_EQ(whole["usage"]["completion_tokens"], 30);
  const auto message = json::parse(messages(chat_request(model, "同一个问题", false)).body);
  EXPECT_EQ(message["content"][0]["text"], text);

  EXPECT_NE(probe::openai_text(chat(chat_request(model, "另一个问题")).body), text);
}

TEST_F(SimServerTest, MaxTokensShortensTheAnswer) {
  auto request = chat_request("sim-instant?len=50", "q", false);
  // The limit of 8 is below the requested length of 50, so the answer stops at 8 × 4 = 32 UTF-16
  // units and the finish reason is "length" instead of "stop".
  request["max_tokens"] = 8;
  const auto body = json::parse(chat(request).body);
  EXPECT_EQ(body["choices"][0]["finish_reason"], "length");
  EXPECT_EQ(utf16_length(body["choices"][0]["message"]["content"].get<std::string>()), 32u);
}

// --- Model id errors ---------------------------------------------------------------------------

TEST_F(SimServerTest, BadModelIdIsA400WithTheReason) {
  const auto reply = chat(chat_request("sim-warp"));
  EXPECT_EQ(reply.status, 400);
  // The message has to quote the rejected id, so whoever sent it can see what was wrong.
  EXPECT_NE(json::parse(reply.body)["error"]["message"].get<std::string>().find("sim-warp"),
            std::string::npos);
}

// --- Status faults -----------------------------------------------------------------------------

struct StatusCase {
  const char* path;
  const char* fault;
  int status;
  std::size_t size;  // 0: not checked here
};

class StatusFaultTest : public SimServerTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusFaultTest, AnswersTheStatusWithAProviderShapedBody) {
  const auto& c = GetParam();
  const auto reply = post(port_, c.path, chat_request(std::string("sim?fault=") + c.fault));
  EXPECT_EQ(reply.status, c.status);
  if (c.size > 0) {
    EXPECT_EQ(reply.body.size(), c.size);
  }
  // A 204 has no body, and parsing an empty string would throw, so the test ends here.
  if (c.status == 204) {
    EXPECT_TRUE(reply.body.empty());
    return;
  }
  const auto body = json::parse(reply.body);
  // Building a std::string makes this compare the characters and not the two pointers.
  if (std::string(c.path) == kChat) {
    EXPECT_TRUE(body["error"]["message"].is_string());
  } else {
    // The Anthropic shape marks an error with a top-level type, where the OpenAI shape is
    // recognised by its nested error message.
    EXPECT_EQ(body["type"], "error");
  }
}

// The same 429 gives 301 bytes in both formats, while 401 and 500 give the long body of 1200. The
// short body has to parse but its size is left open.
INSTANTIATE_TEST_SUITE_P(Faults, StatusFaultTest,
                         ::testing::Values(StatusCase{kChat, "status:429", 429, 301},
                                           StatusCase{kMessages, "status:429", 429, 301},
                                           StatusCase{kChat, "status:401", 401, 1200},
                                           StatusCase{kMessages, "status:500", 500, 1200},
                                           StatusCase{kChat, "status:400:short", 400, 0},
                                           StatusCase{kChat, "status:204", 204, 0}));

TEST_F(SimServerTest, Split300BodyHasACharacterAcrossByte300) {
  for (const char* path : {kChat, kMessages}) {
    const auto reply = post(port_, path, chat_request("sim?fault=status:503:split300"));
    EXPECT_EQ(reply.status, 503);
    // Guards the three indexed reads below and proves that the body goes on past the split
    // character.
    ASSERT_GT(reply.body.size(), 301u);
    // A 3-byte character starts at byte 298 and ends at byte 300.
    EXPECT_EQ(static_cast<unsigned char>(reply.body[298]) & 0xF0, 0xE0) << path;
    EXPECT_EQ(static_cast<unsigned char>(reply.body[299]) & 0xC0, 0x80) << path;
    EXPECT_EQ(static_cast<unsigned char>(reply.body[300]) & 0xC0, 0x80) << path;
  }
}

// --- Faults that shape or end the body ---------------------------------------------------------

class DeliveryFaultTest : public SimServerTest,
                          public ::testing::WithParamInterface<const char*> {};

// Plays the same model id with and without the fault. Text and event count must match, while the
// number of pieces received must grow, which shows that the fault changes delivery and not
// content.
TEST_P(DeliveryFaultTest, SameTextInMorePieces) {
  const std::string model = "sim?tps=400&ttft=0&len=6&chunk=2&gap=1";
  const auto plain = chat(chat_request(model));
  const auto shaped = chat(chat_request(model + "&fault=" + GetParam()));
  ASSERT_EQ(shaped.status, 200);
  EXPECT_EQ(shaped.error, httplib::Error::Success);
  EXPECT_EQ(probe::openai_text(shaped.body), probe::openai_text(plain.body));
  EXPECT_EQ(parse_events(shaped.body).size(), parse_events(plain.body).size());
  // This holds for the stall too, so pausing at byte 150 must also split the delivery there and
  // not just delay it.
  EXPECT_GT(shaped.reads, plain.reads);
}

INSTANTIATE_TEST_SUITE_P(Faults, DeliveryFaultTest,
                         ::testing::Values("bytewise", "splitchars", "stall:0.1@150"));

TEST_F(SimServerTest, BytewiseSendsEveryByteAsItsOwnChunk) {
  const auto reply = chat(chat_request("sim?tps=0&ttft=0&len=2&chunk=2&gap=0&fault=bytewise"));
  // The client counts one read for each call of its body receiver, so equal numbers mean one byte
  // per call.
  EXPECT_EQ(reply.reads, reply.body.size());
}

// A fault that ends the connection early, and how many body bytes the client must have by then.
struct CutCase {
  const char* fault;
  std::size_t bytes_received;
};

class CutFaultTest : public SimServerTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutFaultTest, BodyEndsEarlyWithAnError) {
  const auto& c = GetParam();
  const auto reply = chat(chat_request(std::string("sim-instant?len=40&fault=") + c.fault));
  // The body stops without its proper ending, so the client must report an error even when it has
  // already received data.
  EXPECT_NE(reply.error, httplib::Error::Success);
  // The count is exact: bytes before the cut position must arrive even when the connection ends in
  // a reset. With nohead there is no response, so the body stays empty.
  EXPECT_EQ(reply.body.size(), c.bytes_received);
}

INSTANTIATE_TEST_SUITE_P(Faults, CutFaultTest,
                         ::testing::Values(CutCase{"reset@150", 150}, CutCase{"close@150", 150},
                                           CutCase{"nohead", 0}));

TEST_F(SimServerTest, BadUtf8PutsInvalidBytesInTheStream) {
  // The raw body is searched without parsing, because the JSON parser rejects invalid UTF-8 with
  // an exception.
  const auto reply = chat(chat_request("sim-instant?len=20&fault=badutf8"));
  EXPECT_NE(reply.body.find("\xFF\xC3\x28\x80"), std::string::npos);
}

TEST_F(SimServerTest, LongLineIsOneEventOfThatSize) {
  const auto reply = chat(chat_request("sim-instant?fault=longline:5000"));
  std::size_t text_events = 0;
  // Counts just the chunks that carry text. [DONE], chunks without string content and empty
  // strings are passed over.
  for (const auto& event : parse_events(reply.body)) {
    if (event.data == "[DONE]") continue;
    const auto chunk = json::parse(event.data);
    const auto content = chunk["choices"][0]["delta"].value("content", json());
    if (!content.is_string() || content.get<std::string>().empty()) continue;
    ++text_events;
    // The content may fall up to two bytes short of 5000, the most that can be left over when
    // 3-byte characters are kept whole.
    EXPECT_GE(content.get<std::string>().size(), 4998u);
    EXPECT_LE(content.get<std::string>().size(), 5000u);
  }
  EXPECT_EQ(text_events, 1u);
}

TEST_F(SimServerTest, SilentServerNeverAnswers) {
  httplib::Client client("127.0.0.1", port_);
  // The timeout is 0 seconds plus 300,000 microseconds, or 0.3 seconds. It bounds the test, since
  // the server is expected to send nothing.
  client.set_read_timeout(0, 300'000);
  const auto result =
      client.Post(kChat, chat_request("sim?fault=silent").dump(), "application/json");
  EXPECT_EQ(result.error(), httplib::Error::Read);
}

TEST_F(SimServerTest, RedirectOnceReachesTheAnswerAndLoopNeverDoes) {
  httplib::Client client("127.0.0.1", port_);
  client.set_follow_location(true);
  const auto plain = chat(chat_request("sim-instant?len=8"));
  // A 307 keeps the method and body, so the client repeats its POST at the new location. The final
  // text must equal that of a request without the fault.
  const auto once = client.Post(kChat, chat_request("sim-instant?len=8&fault=redirect:307").dump(),
                                "application/json");
  ASSERT_TRUE(once);
  EXPECT_EQ(once->status, 200);
  EXPECT_EQ(probe::openai_text(once->body), probe::openai_text(plain.body));

  const auto loop =
      client.Post(kChat, chat_request("sim?fault=redirect-loop").dump(), "application/json");
  // The client gives up at its own redirect limit, which is what ends the loop.
  EXPECT_EQ(loop.error(), httplib::Error::ExceedRedirectCount);
}

// --- The request log ---------------------------------------------------------------------------

// Sends a request exactly as written and returns the whole response.
std::string raw_exchange(int port, const std::string& request) {
  // A plain socket is used because httplib's client stores headers in a case-insensitive multimap
  // and cannot reproduce a given order on the wire.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  // A failed connect or a partial send skips the reading and returns an empty string.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // Reads until the peer closes or an error occurs, so the request should carry "Connection:
    // close". Otherwise this waits for as long as the server keeps the connection open.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, n);
  }
  ::close(fd);
  return response;
}

TEST_F(SimServerTest, RecordsHeadersInOrderAndSpellingWithTheBody) {
  httplib::Client client("127.0.0.1", port_);
  // Empties the log that earlier tests in this suite may have filled, so the size check below is
  // reliable.
  ASSERT_EQ(client.Delete("/__requests")->status, 204);

  const std::string body = chat_request("sim-instant?len=1").dump();
  // The names mix upper and lower case, are not in alphabetical order and include a repeated
  // header. A log that sorted, normalised or merged them would not match.
  raw_exchange(port_,
               "POST /v1/chat/completions HTTP/1.1\r\n"
               "Host: 127.0.0.1\r\n"
               "Zeta: last-alphabet\r\n"
               "authorization: Bearer sk-test\r\n"
               "X-Dup: one\r\n"
               "x-dup: two\r\n"
               "Content-Type: application/json\r\n"
               "Connection: close\r\n"
               "Content-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);

  const auto log = json::parse(client.Get("/__requests")->body);
  // One entry means that the calls to /__requests are not recorded themselves.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/v1/chat/completions");
  EXPECT_EQ(log[0]["body"], body);
  // A vector of pairs keeps order, spelling and duplicates, so the comparison covers all three.
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& header : log[0]["headers"])
    headers.emplace_back(header["name"], header["value"]);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Host", "127.0.0.1"},
      {"Zeta", "last-alphabet"},
      {"authorization", "Bearer sk-test"},
      {"X-Dup", "one"},
      {"x-dup", "two"},
      {"Content-Type", "application/json"},
      {"Connection", "close"},
      {"Content-Length", std::to_string(body.size())}};
  EXPECT_EQ(headers, expected);

  ASSERT_EQ(client.Delete("/__requests")->status, 204);
  EXPECT_TRUE(json::parse(client.Get("/__requests")->body).empty());
}

// The log says how each played answer ended, so a client's stop can be seen from outside.
TEST_F(SimServerTest, RecordsHowEachAnswerBodyEnded) {
  httplib::Client client("127.0.0.1", port_);
  ASSERT_EQ(client.Delete("/__requests")->status, 204);

  const auto whole = probe::post(port_, "/v1/chat/completions", chat_request("sim-instant?len=4"));
  ASSERT_EQ(whole.status, 200);

  // A client that reads the first piece of a slow answer and leaves.
  httplib::Client leaver("127.0.0.1", port_);
  std::size_t pieces = 0;
  httplib::Request request;
  request.method = "POST";
  request.path = "/v1/chat/completions";
  request.body = chat_request("sim?tps=20&ttft=0&chunk=1&len=400").dump();
  request.set_header("Content-Type", "application/json");
  // Returning false makes the client abandon the response. The first call returns true with pieces
  // at 1 and the second returns false with pieces at 2.
  request.content_receiver = [&](const char*, std::size_t, std::uint64_t, std::uint64_t) {
    return ++pieces < 2;
  };
  // The result is ignored because a request cancelled by its own receiver is reported as an error.
  leaver.send(request);
  ASSERT_GE(pieces, 1u);

  json log;
  // The server notices the closed connection a little later, so the log is polled up to 100 times
  // with 20 ms pauses, about two seconds in total.
  for (int i = 0; i < 100; ++i) {
    log = json::parse(client.Get("/__requests")->body);
    // The size is tested first so that log[1] exists. An end that is still null means the second
    // answer has not finished.
    if (log.size() == 2 && !log[1]["end"].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(log.size(), 2u);
  // Entries follow the order of the requests: the complete answer first, then the abandoned one.
  EXPECT_EQ(log[0]["end"]["outcome"], "complete");
  EXPECT_EQ(log[1]["end"]["outcome"], "client-closed");
  // Noticed at the next write (50 ms apart here), not at the answer's end (20 s away).
  EXPECT_LT(log[1]["end"]["afterMs"].get<double>(), 2000.0);
}

}  // namespace
}  // namespace sim
