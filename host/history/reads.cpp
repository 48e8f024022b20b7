// history_session, history_rounds and history_voted_rounds.
#include "history_store.h"

namespace history {
namespace {

Failed no_session(std::string_view id) {
  return fail(kNoSessionText, "no session " + std::string(id));
}

}  // namespace

// A store with no open database answers just as it does for an unknown id, with the no-session
// failure.
common::Result<Json> HistoryStore::load_session(std::string_view session_id, int limit) {
  std::optional<std::int64_t> session;
  if (db_) HISTORY_TRY_SET(session, session_row(session_id));
  if (!session) return no_session(session_id);
  return loaded_session(*session, limit);
}

namespace {

// The uid is looked up inside the one session, so an anchor taken from another session fails as an
// unknown round.
common::Result<std::int64_t> seq_of(Connection& db, std::int64_t session, const std::string& uid) {
  Statement select = db.prepare("SELECT seq FROM rounds WHERE session_id = ? AND uid = ?");
  select.bind(1, session).bind(2, uid);
  HISTORY_TRY_ASSIGN(const bool found, select.step());
  if (!found) return fail(kNoRoundText, "no round " + uid);
  return select.integer(0);
}

// The seq `count` rounds down from below `end` (counted from 1), or nullopt when there are
// fewer; `further` says whether a round lies below that one.
common::Result<std::optional<std::int64_t>> seq_below(Connection& db, std::int64_t session,
                                                      std::int64_t end, int count, bool* further) {
  // Two rows are asked for: the first is the answer, the second only shows whether anything lies
  // below it. With seqs 1 to 10, `end` 8 and `count` 3, the offset of 2 skips 7 and 6, so the rows
  // are 5 and 4: the result is 5 and `further` becomes true.
  Statement select = db.prepare(
      "SELECT seq FROM rounds WHERE session_id = ? AND seq < ? ORDER BY seq DESC "
      "LIMIT 2 OFFSET ?");
  select.bind(1, session).bind(2, end).bind(3, static_cast<std::int64_t>(count - 1));
  HISTORY_TRY_ASSIGN(const bool found, select.step());
  if (!found) return std::optional<std::int64_t>();
  // Read before the next step, which moves the statement on to the second row.
  const std::int64_t seq = select.integer(0);
  HISTORY_TRY_SET(*further, select.step());
  return std::optional<std::int64_t>(seq);
}

// The seq of the round after the first `count` rounds from `start` up (the end of such a
// page, exclusive), or nullopt when there are no more.
common::Result<std::optional<std::int64_t>> seq_past(Connection& db, std::int64_t session,
                                                     std::int64_t start, int count) {
  // The offset counts rows, not seq values, so gaps in the numbering do no harm. With seqs 5, 6, 9
  // and 12, `start` 5 and `count` 3 give 12.
  Statement select = db.prepare(
      "SELECT seq FROM rounds WHERE session_id = ? AND seq >= ? ORDER BY seq LIMIT 1 OFFSET ?");
  select.bind(1, session).bind(2, start).bind(3, static_cast<std::int64_t>(count));
  HISTORY_TRY_ASSIGN(const bool found, select.step());
  if (!found) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(select.integer(0));
}

}  // namespace

// Every anchor comes down to a half-open seq range, `start` included and `end` excluded, which
// round_records then reads. `after` wins over `around`, and `before` counts only when neither of
// them is set. With no anchor the page holds the last `limit` rounds.
common::Result<Json> HistoryStore::rounds(std::string_view session_id, const RoundsAnchor& anchor,
                                          int limit) {
  std::optional<std::int64_t> session;
  if (db_) HISTORY_TRY_SET(session, session_row(session_id));
  if (!session) return no_session(session_id);
  std::int64_t start = INT64_MIN;
  std::int64_t end = INT64_MAX;
  bool has_earlier = false;
  bool has_later = false;
  if (anchor.after || anchor.around) {
    HISTORY_TRY_ASSIGN(const std::int64_t at,
                       seq_of(*db_, *session, anchor.after ? *anchor.after : *anchor.around));
    if (anchor.after) {
      // The anchor round stays off the page, and since it lies before the page there is always
      // something earlier.
      start = at + 1;
      has_earlier = true;
    } else {
      // The round itself, about half the page before it and the rest after it.
      bool further = false;
      // `at + 1` as the exclusive end makes the anchor itself the first round counted. With a
      // `limit` of 10 the count is 6, the anchor and five before it, which leaves four places
      // after it.
      HISTORY_TRY_ASSIGN(const std::optional<std::int64_t> first,
                         seq_below(*db_, *session, at + 1, limit / 2 + 1, &further));
      // With too few rounds before the anchor the page starts at the session's first round, and
      // seq_past below fills the places left over with later rounds.
      start = first.value_or(INT64_MIN);
      has_earlier = first.has_value() && further;
    }
    HISTORY_TRY_ASSIGN(const std::optional<std::int64_t> past,
                       seq_past(*db_, *session, start, limit));
    end = past.value_or(INT64_MAX);
    has_later = past.has_value();
  } else {
    if (anchor.before) {
      // The anchor's own seq is the exclusive end, so the anchor is left out but proves that a
      // later round exists.
      HISTORY_TRY_SET(end, seq_of(*db_, *session, *anchor.before));
      has_later = true;
    }
    // The first seq of the page: the limit-th round below `end`, counted down.
    bool further = false;
    HISTORY_TRY_ASSIGN(const std::optional<std::int64_t> first,
                       seq_below(*db_, *session, end, limit, &further));
    // With fewer than `limit` rounds below `end`, `start` keeps its lowest value and the page
    // takes them all. With exactly `limit`, a first seq is found but `further` is false.
    if (first) {
      start = *first;
      has_earlier = further;
    }
  }
  Json out = Json::object();
  // Passing `live_` lets a response that is still streaming show its newest text, not just what
  // the table holds.
  HISTORY_TRY_ASSIGN(std::vector<Json> records,
                     round_records(*db_, *session, start, end, DotsForm::Runs, &live_));
  Json rounds = Json::array();
  for (Json& round : records) rounds.push_back(std::move(round));
  out["rounds"] = std::move(rounds);
  out["hasEarlier"] = has_earlier;
  out["hasLater"] = has_later;
  return out;
}

// Unlike rounds(), a missing database or an unknown session gives an empty list here, not a
// failure. Only rounds whose vote has `isBlind` set to true are listed, oldest first.
common::Result<Json> HistoryStore::voted_rounds(const std::optional<std::string>& session_id,
                                                const std::optional<double>& since) {
  Json out = Json::object();
  out["rounds"] = Json::array();
  if (!db_) return out;
  std::optional<std::int64_t> session;
  if (session_id) {
    HISTORY_TRY_SET(session, session_row(*session_id));
    if (!session) return out;
  }
  // A filter bound to NULL switches itself off. The numbered parameters let one bound value serve
  // both places where it appears.
  Statement select = db_->prepare(
      "SELECT rounds.id, sessions.uid, rounds.uid, rounds.timestamp, rounds.vote FROM rounds "
      "JOIN sessions ON sessions.id = rounds.session_id "
      "WHERE rounds.vote IS NOT NULL AND (?1 IS NULL OR rounds.session_id = ?1) "
      "AND (?2 IS NULL OR rounds.timestamp >= ?2) ORDER BY rounds.timestamp, rounds.id");
  if (session) {
    select.bind(1, *session);
  } else {
    select.bind_null(1);
  }
  if (since) {
    select.bind(2, *since);
  } else {
    select.bind_null(2);
  }
  // Prepared once and run again for each voted round, with a new round id each time.
  Statement answers =
      db_->prepare("SELECT llm_id, status, figures FROM responses WHERE round_id = ? ORDER BY pos");
  HISTORY_TRY(select.for_each([&](Statement& row) -> common::Status {
    Json vote = Json::parse(row.text(4), nullptr, false);
    // Vote text that does not parse is not an object, so such a round is skipped like a vote that
    // is not blind. `isBlind` must be the boolean true; a 1 or the text "true" does not match.
    const auto blind = vote.is_object() ? vote.find("isBlind") : vote.end();
    if (!vote.is_object() || blind == vote.end() || *blind != true) return common::Done{};
    Json round = Json::object();
    round["sessionId"] = std::string(row.text(1));
    round["roundId"] = std::string(row.text(2));
    round["timestamp"] = number_at(row, 3);
    round["vote"] = std::move(vote);
    Json responses = Json::array();
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    answers.reset();
    answers.bind(1, row.integer(0));
    HISTORY_TRY(answers.for_each([&responses](Statement& answer) {
      Json response = Json::object();
      response["llmId"] = std::string(answer.text(0));
      response["status"] = std::string(answer.text(1));
      const Json figures = Json::parse(answer.text(2), nullptr, false);
      // A missing `ttft` is reported as 0, while a missing `decodeTps` is left out altogether.
      response["ttft"] = figures.is_object() ? figures.value("ttft", Json(0)) : Json(0);
      if (figures.is_object() && figures.contains("decodeTps")) {
        response["decodeTps"] = figures["decodeTps"];
      }
      responses.push_back(std::move(response));
    }));
    round["responses"] = std::move(responses);
    out["rounds"].push_back(std::move(round));
    return common::Done{};
  }));
  return out;
}

}  // namespace history
