/*
 * Builds the JSON that the history tests feed to a store: bare records, the ops that carry them,
 * and a whole envelope as text. The pieces nest, a round holding its responses and an op holding a
 * finished session or round, and a test puts the ops into an array for `apply`. Values the tests
 * seldom vary are fixed here, and a test sets further members on the returned object. The
 * fixture's own methods open a store in the test's folder and unwrap results with `must`, so a
 * failure there ends the test by exception.
 */
#include "history_fixture.h"

namespace history_test {
namespace {

// Joins texts (GCC 12 warns falsely about chains of `+` on temporary strings).
std::string cat(std::initializer_list<std::string_view> parts) {
  // The views may point at temporaries such as a `std::to_string` result; these live until the
  // caller's full expression ends, and the bytes are copied here before that.
  std::string out;
  for (const std::string_view part : parts) out.append(part);
  return out;
}

}  // namespace

Json response_record(const std::string& llm_id, const std::string& content,
                     const std::string& status) {
  Json response = Json::object();
  response["llmId"] = llm_id;
  response["content"] = content;
  response["status"] = status;
  for (const char* name : {"ttft", "totalTime", "totalTokens", "avgTps", "currentTps"}) {
    response[name] = 0;
  }
  response["dotRuns"] = Json::array();
  response["tokenBuffer"] = 0;
  return response;
}

Json round_record(const std::string& id, const std::string& message,
                  std::initializer_list<std::string> llm_ids, double timestamp) {
  Json round = Json::object();
  round["id"] = id;
  round["userMessage"] = message;
  round["timestamp"] = timestamp;
  round["responses"] = Json::array();
  // Responses keep the order of `llm_ids`, which lets tests address them by index: with {"a",
  // "b"}, `responses[1]` is b's.
  for (const std::string& llm : llm_ids) round["responses"].push_back(response_record(llm));
  return round;
}

Json session_record(const std::string& id, const std::string& title) {
  return Json{{"id", id}, {"title", title}, {"createdAt", 1}, {"updatedAt", 1}};
}

Json add_session(const std::string& id) {
  return Json{{"op", "addSession"}, {"session", session_record(id)}};
}

Json add_round(const std::string& session, const Json& round) {
  return Json{{"op", "addRound"}, {"sessionId", session}, {"round", round}, {"updatedAt", 2}};
}

Json append_text(const std::string& session, const std::string& round, const std::string& llm,
                 const std::string& content, std::uint64_t at, int total_tokens) {
  // `at` is an object keyed by the text it positions; a test that also sends `reasoning` adds that
  // offset itself. After "流式" the next piece goes at 2, and an emoji moves the offset by 2.
  return Json{{"op", "appendText"}, {"sessionId", session},       {"roundId", round},
              {"llmId", llm},       {"content", content},         {"at", {{"content", at}}},
              {"currentTps", 12},   {"totalTokens", total_tokens}};
}

Json finalize(const std::string& session, const std::string& round, const std::string& llm) {
  return Json{{"op", "finalizeResponse"}, {"sessionId", session},
              {"roundId", round},         {"llmId", llm},
              {"totalTime", 900},         {"avgTps", 33}};
}

Json update_response(const std::string& llm, Json fields) {
  return Json{{"op", "updateResponse"},
              {"sessionId", "s"},
              {"roundId", "r"},
              {"llmId", llm},
              {"fields", std::move(fields)}};
}

std::string envelope_text(int sessions, int rounds, int answers, const std::string& text) {
  // Ids depend only on position, so a larger envelope repeats the ids of a smaller one and adds to
  // them. The merge test relies on this.
  Json list = Json::array();
  for (int s = 0; s < sessions; ++s) {
    Json session = Json::object();
    session["id"] = cat({"s", std::to_string(s)});
    session["title"] = cat({"标题 ", std::to_string(s)});
    session["createdAt"] = 1700000000000 + s;
    session["updatedAt"] = 1700000000000 + s;
    session["rounds"] = Json::array();
    for (int r = 0; r < rounds; ++r) {
      Json round = Json::object();
      round["id"] = cat({"s", std::to_string(s), "r", std::to_string(r)});
      round["userMessage"] = cat({"问题 ", std::to_string(r), " ", text});
      round["timestamp"] = 1700000000000 + r;
      round["responses"] = Json::array();
      for (int a = 0; a < answers; ++a) {
        Json response = Json::object();
        response["llmId"] = cat({"m", std::to_string(a)});
        response["content"] = cat({text, " 回答 ", std::to_string(a)});
        response["status"] = "done";
        response["ttft"] = 120;
        // The fractions here and in `decodeTps` show whether the store keeps figures that are not
        // whole numbers.
        response["totalTime"] = 900.5;
        response["totalTokens"] = 40;
        response["avgTps"] = 44;
        response["currentTps"] = 50;
        // One object per dot, unlike the colour and count pairs of `dotRuns`; an export has to
        // give this form back.
        response["speedDots"] = Json::array(
            {Json{{"color", "#4ade80"}}, Json{{"color", "#4ade80"}}, Json{{"color", "#facc15"}}});
        response["tokenBuffer"] = 0;
        // Only the second answer has reasoning, so two or more answers cover records with and
        // without the member.
        if (a == 1) response["reasoning"] = cat({"想一想 ", text});
        response["decodeTps"] = 51.25;
        response["stopped"] = true;
        round["responses"].push_back(std::move(response));
      }
      session["rounds"].push_back(std::move(round));
    }
    list.push_back(std::move(session));
  }
  Json envelope = Json::object();
  // Names the first generated session, so `sessions` must be at least 1 for the id to point at a
  // record.
  envelope["state"] = Json{{"sessions", std::move(list)}, {"currentSessionId", "s0"}};
  envelope["version"] = 0;
  return envelope.dump();
}

history::StoreOptions HistoryTest::options() const {
  history::StoreOptions chosen;
  chosen.folder = store_folder();
  return chosen;
}

std::unique_ptr<history::HistoryStore> HistoryTest::open_store(history::OpenReport* report) {
  history::OpenReport ignored;
  return must(history::HistoryStore::open(options(), report ? *report : ignored));
}

Json HistoryTest::rounds_of(history::HistoryStore& store, const std::string& session) {
  return must(store.rounds(session, {}, 1000))["rounds"];
}

}  // namespace history_test
