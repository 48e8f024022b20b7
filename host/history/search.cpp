// history_search: rounds whose question or an answer contains the query, one hit per round.
#include <algorithm>
#include <unordered_set>

#include "history_store.h"

namespace history {
namespace {

// Characters of the snippet before the first match and in all.
constexpr std::size_t kBeforeMatch = 24;
// Counted from the snippet's start, so the characters before the match are part of the 80; the
// ellipses come on top.
constexpr std::size_t kSnippetLength = 80;

// Only A to Z change and no byte is added or lost, so an offset found in the result holds in the
// original text too. SQLite's built-in lower() folds the same letters, so a needle made here can
// be compared with lower(column).
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Answers a view into the caller's bytes, so it must not outlive them. The lambda gives the byte
// length of one leading space; 0 ends the first loop.
std::string_view trim(std::string_view text) {
  const auto is_space = [](std::string_view rest) -> std::size_t {
    if (rest.empty()) return 0;
    const char c = rest.front();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return 1;
    if (rest.starts_with("\u3000")) return 3;  // ideographic space
    return 0;
  };
  while (std::size_t n = is_space(text)) text.remove_prefix(n);
  while (!text.empty()) {
    const char c = text.back();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      text.remove_suffix(1);
    } else if (text.ends_with("\u3000")) {
      text.remove_suffix(3);
    } else {
      break;
    }
  }
  return text;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "日本" is 6 bytes but 2
// characters.
std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return count;
}

// Moves `at` back (negative) or forward by up to `count` characters, staying on boundaries.
std::size_t step_back(std::string_view text, std::size_t at, std::size_t count) {
  while (count > 0 && at > 0) {
    // Leaves the current boundary, then passes over continuation bytes to the lead byte of the
    // character before.
    --at;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) --at;
    --count;
  }
  return at;
}

// The counterpart of step_back; it may answer text.size(), which fits its use as an exclusive end.
std::size_t step_forward(std::string_view text, std::size_t at, std::size_t count) {
  while (count > 0 && at < text.size()) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) ++at;
    --count;
  }
  return at;
}

// The snippet around the first match of `needle` (lower-cased) in `text`, with its marks.
Json snippet_of(std::string_view text, const std::string& needle) {
  const std::string lowered = ascii_lower(text);
  Json out = Json::object();
  std::size_t first = lowered.find(needle);
  // The trigram index folds case beyond ASCII, so a row it found may lack the needle as lowered
  // here; the snippet then opens at the text's start and has no marks.
  if (first == std::string::npos) first = 0;
  const std::size_t start = step_back(text, first, kBeforeMatch);
  // Measured from `start`, not from the match: in a long ASCII text a match at 100 gives 76 to
  // 156, one at 5 gives 0 to 80.
  const std::size_t end = step_forward(text, start, kSnippetLength);
  std::string snippet;
  if (start > 0) snippet += "…";
  // Marks are in UTF-16 units of the finished snippet, while `at` is a byte offset in the window.
  // The leading ellipsis is 3 bytes but 1 unit: with 24 ASCII characters before a match of "abc",
  // the prefix is 27 bytes and the mark is [25, 28].
  const std::size_t body_offset = snippet.size();
  snippet.append(text.substr(start, end - start));
  if (end < text.size()) snippet += "…";
  Json marks = Json::array();
  // An empty needle would be found at the same place again and again, and the loop would not end.
  if (!needle.empty()) {
    const std::string window = lowered.substr(start, end - start);
    // Goes on behind each match, so marks never overlap: "aa" in "aaaa" is marked at 0 and 2. A
    // match cut off by the window's end gets no mark.
    for (std::size_t at = window.find(needle); at != std::string::npos;
         at = window.find(needle, at + needle.size())) {
      if (at + needle.size() > window.size()) break;
      const std::uint64_t from =
          utf16_length(std::string_view(snippet).substr(0, body_offset + at));
      marks.push_back(Json::array({from, from + utf16_length(needle)}));
    }
  }
  out["snippet"] = std::move(snippet);
  out["marks"] = std::move(marks);
  return out;
}

// A round to show; `response_row` is empty and `llm_id` unused when the question itself matched.
struct Match {
  std::int64_t round_row;
  std::optional<std::int64_t> response_row;
  std::string llm_id;
};

}  // namespace

// Collects matching row ids first, questions before answers and each newest first, then reads the
// rows to build the hits. `seen` keeps one match per round, so a round whose question matched is
// not listed again for its answers. A blank query or no database gives empty hits, not a failure.
common::Result<Json> HistoryStore::search(std::string_view raw_query, int limit) {
  Json out = Json::object();
  out["hits"] = Json::array();
  const std::string_view query = trim(raw_query);
  if (query.empty() || !db_) return out;
  const std::string needle = ascii_lower(query);

  std::vector<Match> matches;
  std::unordered_set<std::int64_t> seen;
  // Several answers of one round shrink to one hit, so more are read than wanted: a limit of 20
  // reads up to 80. Widened before multiplying, so the product cannot overflow an int.
  const std::int64_t answer_limit = static_cast<std::int64_t>(limit) * 4;
  // The index holds sequences of three characters, so a shorter query would match nothing in it.
  // Characters count here, not bytes.
  if (code_points(query) >= 3) {
    // A phrase of the trigram index: the query's own quotes doubled, so nothing in it is syntax.
    std::string phrase = "\"";
    // For example, say "hi" becomes "say ""hi""".
    for (const char c : query) {
      phrase.push_back(c);
      if (c == '"') phrase.push_back('"');
    }
    phrase.push_back('"');
    Statement questions = db_->prepare(
        "SELECT rowid FROM question_index WHERE question_index MATCH ? ORDER BY rowid DESC "
        "LIMIT ?");
    questions.bind(1, phrase).bind(2, static_cast<std::int64_t>(limit));
    HISTORY_TRY(questions.for_each([&](Statement& row) {
      if (seen.insert(row.integer(0)).second) matches.push_back({row.integer(0), {}, {}});
    }));
    // Answers that ended since the idle writer last indexed are read from their rows; with the
    // index's, newest first.
    std::vector<Match> answers_found;
    HISTORY_TRY_ASSIGN(const std::vector<std::int64_t> unindexed, unindexed_answers(*db_));
    Statement unindexed_answer = db_->prepare(
        "SELECT id, round_id, llm_id FROM responses WHERE id = ? AND instr(lower(content), ?) > 0");
    for (const std::int64_t id : unindexed) {
      // SQLite refuses new bindings on a statement that was stepped and not reset.
      unindexed_answer.reset();
      unindexed_answer.bind(1, id).bind(2, needle);
      HISTORY_TRY_ASSIGN(const bool found, unindexed_answer.step());
      if (found) {
        answers_found.push_back({unindexed_answer.integer(1), unindexed_answer.integer(0),
                                 std::string(unindexed_answer.text(2))});
      }
    }
    Statement answers = db_->prepare(
        "SELECT responses.id, responses.round_id, responses.llm_id FROM answer_index "
        "JOIN responses ON responses.id = answer_index.rowid "
        "WHERE answer_index MATCH ? ORDER BY answer_index.rowid DESC LIMIT ?");
    answers.bind(1, phrase).bind(2, answer_limit);
    HISTORY_TRY(answers.for_each([&](Statement& row) {
      answers_found.push_back({row.integer(1), row.integer(0), std::string(row.text(2))});
    }));
    // Puts both sources into one order by response id, so the newest matching answer of a round
    // comes first and is the one `seen` lets through.
    std::stable_sort(
        answers_found.begin(), answers_found.end(),
        [](const Match& a, const Match& b) { return *a.response_row > *b.response_row; });
    for (Match& match : answers_found) {
      if (seen.insert(match.round_row).second) matches.push_back(std::move(match));
    }
  } else {
    // Too short for trigrams: a scan of the texts.
    Statement questions = db_->prepare(
        "SELECT id FROM rounds WHERE instr(lower(user_message), ?) > 0 ORDER BY id DESC "
        "LIMIT ?");
    // instr() takes the needle literally, so % and _ are no wildcards. The needle must already be
    // lower-cased, as the SQL folds only the column.
    questions.bind(1, needle).bind(2, static_cast<std::int64_t>(limit));
    HISTORY_TRY(questions.for_each([&](Statement& row) {
      if (seen.insert(row.integer(0)).second) matches.push_back({row.integer(0), {}, {}});
    }));
    Statement answers = db_->prepare(
        "SELECT id, round_id, llm_id FROM responses WHERE instr(lower(content), ?) > 0 "
        "ORDER BY id DESC LIMIT ?");
    answers.bind(1, needle).bind(2, answer_limit);
    HISTORY_TRY(answers.for_each([&](Statement& row) {
      if (seen.insert(row.integer(1)).second) {
        matches.push_back({row.integer(1), row.integer(0), std::string(row.text(2))});
      }
    }));
  }

  // Column 5 counts the session's rounds with a smaller seq, which gives a zero-based position
  // even where seq has gaps: of seqs 0, 1 and 5 the last gets 2.
  Statement round = db_->prepare(
      "SELECT sessions.uid, sessions.title, rounds.uid, rounds.timestamp, rounds.user_message, "
      "(SELECT count(*) FROM rounds AS earlier WHERE earlier.session_id = rounds.session_id "
      "AND earlier.seq < rounds.seq) FROM rounds JOIN sessions ON sessions.id = rounds.session_id "
      "WHERE rounds.id = ?");
  Statement answer = db_->prepare("SELECT content FROM responses WHERE id = ?");
  for (const Match& match : matches) {
    // The limit covers questions and answers together, so answers only fill what the questions
    // left.
    if (static_cast<int>(out["hits"].size()) >= limit) break;
    round.reset();
    round.bind(1, match.round_row);
    HISTORY_TRY_ASSIGN(const bool found, round.step());
    if (!found) continue;
    Json hit = Json::object();
    hit["sessionId"] = std::string(round.text(0));
    hit["sessionTitle"] = std::string(round.text(1));
    hit["roundId"] = std::string(round.text(2));
    hit["roundIndex"] = round.integer(5);
    hit["timestamp"] = number_at(round, 3);
    Json snippet;
    if (match.response_row) {
      hit["field"] = "answer";
      hit["llmId"] = match.llm_id;
      answer.reset();
      answer.bind(1, *match.response_row);
      HISTORY_TRY_ASSIGN(const bool stored, answer.step());
      snippet = stored ? snippet_of(answer.text(0), needle) : snippet_of("", needle);
    } else {
      hit["field"] = "question";
      snippet = snippet_of(round.text(4), needle);
    }
    hit["snippet"] = std::move(snippet["snippet"]);
    hit["marks"] = std::move(snippet["marks"]);
    out["hits"].push_back(std::move(hit));
  }
  return out;
}

}  // namespace history
