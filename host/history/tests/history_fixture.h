// Shared pieces of the history tests: a store in a fresh folder and records to feed it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "history/history_store.h"
#include "test_folder.h"

namespace history_test {

using history::Json;

// The value of a result the test needs; a failure ends the test with its text.
template <typename T>
T must(common::Result<T> result) {
  if (!result) throw std::runtime_error("unexpected failure: " + result.error());
  return std::move(result.value());
}

// A text with what breaks naive handling: CJK, an emoji (a surrogate pair in the page), U+2028,
// quotes and a backslash.
inline const std::string kTrickyText = "量子纠缠 🧪 line\u2028sep \"q\" \\ end";

Json response_record(const std::string& llm_id, const std::string& content = "",
                     const std::string& status = "pending");
Json round_record(const std::string& id, const std::string& message,
                  std::initializer_list<std::string> llm_ids, double timestamp = 1000);
Json session_record(const std::string& id, const std::string& title = "新对话");

Json add_session(const std::string& id);
Json add_round(const std::string& session, const Json& round);
// appendText of `content` after `at` UTF-16 units of stored answer text.
Json append_text(const std::string& session, const std::string& round, const std::string& llm,
                 const std::string& content, std::uint64_t at, int total_tokens = 1);
Json finalize(const std::string& session, const std::string& round, const std::string& llm);
// updateResponse of `fields` for answer `llm` of round "r" of session "s".
Json update_response(const std::string& llm, Json fields);

// An envelope text of `sessions` sessions with `rounds` rounds of `answers` answers each.
std::string envelope_text(int sessions, int rounds, int answers, const std::string& text);

class HistoryTest : public ::testing::Test {
 protected:
  history::StoreOptions options() const;
  std::unique_ptr<history::HistoryStore> open_store(history::OpenReport* report = nullptr);
  std::filesystem::path store_folder() const { return folder_.path() / "store"; }
  // Rounds of a session as the page would read them (the newest 1000).
  Json rounds_of(history::HistoryStore& store, const std::string& session);

  storage_test::TestFolder folder_;
};

}  // namespace history_test
