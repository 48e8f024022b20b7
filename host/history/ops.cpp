// history_apply: the page's store operations, applied in order in one transaction.
#include <algorithm>

#include "history_store.h"

namespace history {
namespace {

Failed bad(const std::string& where, std::string_view what) {
  return fail(kBadOpsText, where + ": " + std::string(what));
}

common::Result<std::string> text_of(const Json& op, const char* name, const std::string& where) {
  const auto found = op.find(name);
  if (found == op.end() || !found->is_string()) {
    return bad(where, std::string("`") + name + "` is not text");
  }
  return found->get<std::string>();
}

common::Result<std::optional<std::string>> text_or_null(const Json& op, const char* name,
                                                        const std::string& where) {
  const auto found = op.find(name);
  if (found == op.end()) return bad(where, std::string("`") + name + "` is missing");
  if (found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return bad(where, std::string("`") + name + "` is not text or null");
  return std::optional<std::string>(found->get<std::string>());
}

common::Result<const Json*> number_of(const Json& op, const char* name, const std::string& where) {
  const auto found = op.find(name);
  if (found == op.end() || !found->is_number()) {
    return bad(where, std::string("`") + name + "` is not a number");
  }
  return &*found;
}

common::Result<const Json*> object_of(const Json& op, const char* name, const std::string& where) {
  const auto found = op.find(name);
  if (found == op.end() || !found->is_object()) {
    return bad(where, std::string("`") + name + "` is not an object");
  }
  return &*found;
}

common::Result<std::uint64_t> offset_of(const Json& at, const char* name,
                                        const std::string& where) {
  const auto found = at.find(name);
  if (found == at.end() || !found->is_number_integer() || found->get<std::int64_t>() < 0) {
    return bad(where, std::string("`at.") + name + "` is not a length");
  }
  return found->get<std::uint64_t>();
}

Json fresh_figures() {
  Json figures = Json::object();
  for (const char* name : {"ttft", "totalTime", "totalTokens", "avgTps", "currentTps"}) {
    figures[name] = 0;
  }
  figures["tokenBuffer"] = 0;
  return figures;
}

// Applies a part of a response (updateResponse's `fields`) to its row: null removes a member.
common::Status patch_response(ResponseRow& row, const Json& fields, const std::string& where) {
  for (const auto& [name, value] : fields.items()) {
    if (name == "llmId") continue;
    if (name == "content" || name == "status") {
      if (!value.is_string()) return bad(where, "`" + name + "` is not text");
      (name == "content" ? row.content : row.status) = value.get<std::string>();
    } else if (name == "reasoning" || name == "error") {
      auto& target = name == "reasoning" ? row.reasoning : row.error;
      if (value.is_null()) {
        target.reset();
      } else if (value.is_string()) {
        target = value.get<std::string>();
      } else {
        return bad(where, "`" + name + "` is not text or null");
      }
    } else if (name == "dotRuns") {
      HISTORY_TRY_ASSIGN(row.dots, dots_from_record(value, DotsForm::Runs, where, kBadOpsText));
    } else if (name == "speedDots") {
      return bad(where, "dots travel as `dotRuns`");
    } else if (value.is_null()) {
      row.figures.erase(name);
    } else {
      row.figures[name] = value;
    }
  }
  return common::Done{};
}

// Whether updateResponse's `fields` are figures of a streaming answer alone (first-token times,
// counts): no text, dots or error, nothing removed, the status left or made "streaming". Those
// are held with the streamed text rather than rewriting the row in every batch that has some.
bool only_live_figures(const Json& fields) {
  for (const auto& [name, value] : fields.items()) {
    if (name == "content" || name == "reasoning" || name == "dotRuns" || name == "speedDots" ||
        name == "error" || value.is_null()) {
      return false;
    }
    if (name == "status" && value != "streaming") return false;
  }
  return true;
}

// Whether a batch deletes text the user wrote or received (a session, a round, a run, an answer
// retried or replaced whole): the pages it frees are zeroed.
bool removes_stored_text(const Json& ops) {
  for (const Json& op : ops) {
    if (!op.is_object()) continue;
    const auto name = op.find("op");
    if (name == op.end() || !name->is_string()) continue;
    const std::string& text = name->get_ref<const std::string&>();
    if (text == "deleteSession" || text == "deleteRound" || text == "resetResponse" ||
        text == "deleteRun") {
      return true;
    }
    const auto fields = op.find("fields");
    if (text == "updateResponse" && fields != op.end() && fields->is_object() &&
        (fields->contains("content") || fields->contains("reasoning"))) {
      return true;
    }
  }
  return false;
}

// Whether a batch deletes answers or replaces their text whole.
bool changes_indexed_text(const Json& ops) {
  if (removes_stored_text(ops)) return true;
  for (const Json& op : ops) {
    const auto fields = op.is_object() ? op.find("fields") : op.end();
    if (op.is_object() && fields != op.end() && fields->is_object() &&
        fields->contains("content")) {
      return true;
    }
  }
  return false;
}

}  // namespace

common::Result<bool> HistoryStore::hold_figures(std::int64_t response, const Json& fields,
                                                std::vector<LogPiece>& pieces) {
  if (live_.find(response) == live_.end()) {
    // Only an answer that streams: a pending one keeps its status in the row until it streams.
    Statement select = db_->prepare("SELECT status FROM responses WHERE id = ?");
    select.bind(1, response);
    HISTORY_TRY_ASSIGN(const bool found, select.step());
    if (!found) return false;
    const std::string_view status = select.text(0);
    if (status != "streaming" && !(status == "pending" && fields.contains("status"))) {
      return false;
    }
  }
  HISTORY_TRY_ASSIGN(LiveResponse * open, live_entry(response));
  if (!open->row_open) return false;
  Json held = Json::object();
  for (const auto& [name, value] : fields.items()) {
    if (name == "llmId" || name == "status") continue;
    open->figures[name] = value;
    held[name] = value;
  }
  open->holds_figures = true;
  // Even with no figure ("streaming" alone) the piece is logged: after a kill the answer comes
  // back streaming, as its row would have said.
  LogPiece piece;
  piece.response_id = response;
  piece.figures = held.dump(-1, ' ', false, Json::error_handler_t::replace);
  pieces.push_back(std::move(piece));
  return true;
}

common::Result<ApplyCounts> HistoryStore::apply(const Json& ops) {
  if (read_only_reason_) return fail(*read_only_reason_, "read-only");
  if (!db_) return fail(kCannotOpenText, "no database");
  if (!ops.is_array()) return bad("ops", "not a list");
  const LiveResponses saved = live_;
  const std::vector<std::int64_t> saved_unindexed = unindexed_;
  const std::uint64_t log_size = log_->size();
  const bool deletes = removes_stored_text(ops);
  if (deletes) HISTORY_TRY(db_->exec("PRAGMA secure_delete = ON"));
  common::Result<ApplyCounts> applied = apply_in_transaction(ops);
  if (deletes) (void)db_->exec("PRAGMA secure_delete = FAST");
  if (!applied) {
    live_ = saved;
    unindexed_ = saved_unindexed;
    // A log that cannot be cut back keeps records the rows do not know: the next start replays
    // them, which only adds text received before the refusal.
    if (log_->size() != log_size) (void)log_->truncate(log_size);
    return applied;
  }
  // Should the log not empty, it is kept: replaying folded records adds nothing.
  if (live_.empty() && log_->size() > 0) (void)log_->truncate(0);
  return applied;
}

common::Result<ApplyCounts> HistoryStore::apply_in_transaction(const Json& ops) {
  ApplyCounts counts;
  HISTORY_TRY_ASSIGN(Transaction transaction, Transaction::begin(*db_));
  // A batch that deletes or replaces answers' text needs the index to hold what the rows hold
  // (an index delete names the text it removes).
  if (!unindexed_.empty() && changes_indexed_text(ops)) HISTORY_TRY(index_deferred());
  std::vector<LogPiece> pieces;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const std::string where = "ops[" + std::to_string(i) + "]";
    if (!ops[i].is_object()) return bad(where, "not an object");
    HISTORY_TRY_ASSIGN(const bool applied, apply_op(ops[i], where, pieces));
    if (applied) {
      ++counts.applied;
    } else {
      ++counts.skipped;
    }
  }
  // The text first: a kill between the two leaves text the rows do not know yet, which the
  // next start folds in; never rows that point at text that is not there.
  HISTORY_TRY(log_->append(pieces));
  HISTORY_TRY(transaction.commit());
  return counts;
}

common::Result<bool> HistoryStore::apply_op(const Json& op, const std::string& where,
                                            std::vector<LogPiece>& pieces) {
  HISTORY_TRY_ASSIGN(const std::string name, text_of(op, "op", where));
  static constexpr std::string_view kKnown[] = {
      "addSession",  "renameSession", "deleteSession",  "setCurrentSession", "addRound",
      "deleteRound", "appendText",    "updateResponse", "finalizeResponse",  "setError",
      "markStopped", "resetResponse", "setChosen",      "setVote",           "reveal",
      "addRun",      "updateRun",     "deleteRun"};
  if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown)) {
    return bad(where, "unknown op `" + name + "`");
  }

  if (name == "addSession") {
    HISTORY_TRY_ASSIGN(const Json* record, object_of(op, "session", where));
    HISTORY_TRY_ASSIGN(const SessionRow session,
                       session_from_record(*record, where + ".session", kBadOpsText));
    HISTORY_TRY_ASSIGN(const std::optional<std::int64_t> known, session_row(session.uid));
    if (known) return false;
    Statement insert = db_->prepare(
        "INSERT INTO sessions (uid, ord, title, created_at, updated_at, extra) VALUES "
        "(?, (SELECT coalesce(max(ord), 0) + 1 FROM sessions), ?, ?, ?, ?)");
    insert.bind(1, session.uid).bind(2, session.title);
    bind_number(insert, 3, session.created_at);
    bind_number(insert, 4, session.updated_at);
    if (session.extra.empty()) {
      insert.bind_null(5);
    } else {
      insert.bind(5, session.extra.dump());
    }
    HISTORY_TRY(insert.run());
    return true;
  }

  if (name == "setCurrentSession") {
    HISTORY_TRY_ASSIGN(const std::optional<std::string> id, text_or_null(op, "sessionId", where));
    Statement upsert = db_->prepare(
        "INSERT INTO named_values (name, value) VALUES ('currentSessionId', ?) "
        "ON CONFLICT (name) DO UPDATE SET value = excluded.value");
    upsert.bind(1, id);
    HISTORY_TRY(upsert.run());
    return true;
  }

  HISTORY_TRY_ASSIGN(const std::string session_id, text_of(op, "sessionId", where));
  HISTORY_TRY_ASSIGN(const std::optional<std::int64_t> session, session_row(session_id));

  if (name == "renameSession") {
    HISTORY_TRY_ASSIGN(const std::string title, text_of(op, "title", where));
    if (!session) return false;
    Statement update = db_->prepare("UPDATE sessions SET title = ? WHERE id = ?");
    update.bind(1, title).bind(2, *session);
    HISTORY_TRY(update.run());
    return true;
  }
  if (name == "deleteSession") {
    if (!session) return false;
    drop_live_of_session(*session);
    Statement remove = db_->prepare("DELETE FROM sessions WHERE id = ?");
    remove.bind(1, *session);
    HISTORY_TRY(remove.run());
    return true;
  }
  if (name == "addRound") {
    HISTORY_TRY_ASSIGN(const Json* record, object_of(op, "round", where));
    HISTORY_TRY_ASSIGN(const RoundRow round,
                       round_from_record(*record, DotsForm::Runs, where + ".round", kBadOpsText));
    HISTORY_TRY_ASSIGN(const Json* updated_at, number_of(op, "updatedAt", where));
    std::optional<std::string> title;
    if (op.contains("title")) HISTORY_TRY_SET(title, text_of(op, "title", where));
    if (!session) return false;
    HISTORY_TRY_ASSIGN(const std::optional<std::int64_t> known, round_row(*session, round.uid));
    if (known) return false;
    std::int64_t seq = 0;
    {
      Statement next =
          db_->prepare("SELECT coalesce(max(seq), -1) + 1 FROM rounds WHERE session_id = ?");
      next.bind(1, *session);
      HISTORY_TRY_ASSIGN(const bool found, next.step());
      if (found) seq = next.integer(0);
    }
    HISTORY_TRY(insert_round(*db_, *session, seq, round));
    Statement update =
        db_->prepare("UPDATE sessions SET updated_at = ?, title = coalesce(?, title) WHERE id = ?");
    bind_number(update, 1, *updated_at);
    update.bind(2, title).bind(3, *session);
    HISTORY_TRY(update.run());
    return true;
  }
  if (name == "addRun" || name == "updateRun" || name == "deleteRun") {
    if (name == "addRun") {
      HISTORY_TRY_ASSIGN(const Json* run, object_of(op, "run", where));
      const auto id = run->find("id");
      if (id == run->end() || !id->is_string()) return bad(where + ".run", "`id` is not text");
      if (!session) return false;
      Statement insert = db_->prepare(
          "INSERT INTO runs (session_id, uid, record) VALUES (?, ?, ?) "
          "ON CONFLICT (session_id, uid) DO NOTHING");
      insert.bind(1, *session).bind(2, id->get<std::string>()).bind(3, run->dump());
      HISTORY_TRY(insert.run());
      return db_->changes() > 0;
    }
    HISTORY_TRY_ASSIGN(const std::string run_id, text_of(op, "runId", where));
    if (!session) return false;
    if (name == "deleteRun") {
      Statement remove = db_->prepare("DELETE FROM runs WHERE session_id = ? AND uid = ?");
      remove.bind(1, *session).bind(2, run_id);
      HISTORY_TRY(remove.run());
      return db_->changes() > 0;
    }
    Json record;
    {
      Statement select = db_->prepare("SELECT record FROM runs WHERE session_id = ? AND uid = ?");
      select.bind(1, *session).bind(2, run_id);
      HISTORY_TRY_ASSIGN(const bool found, select.step());
      if (!found) return false;
      record = Json::parse(select.text(0), nullptr, false);
    }
    if (!record.is_object()) record = Json::object();
    if (const auto samples = op.find("samples"); samples != op.end()) {
      if (!samples->is_array()) return bad(where, "`samples` is not a list");
      Json& stored = record["samples"];
      if (!stored.is_array()) stored = Json::array();
      // `at.samples` (how many the page held before these) makes a batch sent again after a
      // lost answer append only what the run does not have yet; without it every sample goes.
      std::size_t skip = 0;
      if (op.contains("at")) {
        HISTORY_TRY_ASSIGN(const Json* at, object_of(op, "at", where));
        HISTORY_TRY_ASSIGN(const std::uint64_t samples_at, offset_of(*at, "samples", where));
        if (samples_at > stored.size()) {
          return bad(where, "samples do not follow the stored samples");
        }
        skip = stored.size() - samples_at;
      }
      for (std::size_t i = skip; i < samples->size(); ++i) stored.push_back((*samples)[i]);
    }
    if (const auto texts = op.find("texts"); texts != op.end()) {
      if (!texts->is_array()) return bad(where, "`texts` is not a list");
      record["texts"] = *texts;
    }
    if (op.contains("status")) HISTORY_TRY_SET(record["status"], text_of(op, "status", where));
    Statement update = db_->prepare("UPDATE runs SET record = ? WHERE session_id = ? AND uid = ?");
    update.bind(1, record.dump()).bind(2, *session).bind(3, run_id);
    HISTORY_TRY(update.run());
    return true;
  }

  // Everything below addresses a round.
  HISTORY_TRY_ASSIGN(const std::string round_id, text_of(op, "roundId", where));
  std::optional<std::int64_t> round;
  if (session) HISTORY_TRY_SET(round, round_row(*session, round_id));

  if (name == "deleteRound") {
    if (!round) return false;
    drop_live_of_round(*round);
    Statement remove = db_->prepare("DELETE FROM rounds WHERE id = ?");
    remove.bind(1, *round);
    HISTORY_TRY(remove.run());
    return true;
  }
  if (name == "setChosen") {
    HISTORY_TRY_ASSIGN(const std::optional<std::string> llm_id, text_or_null(op, "llmId", where));
    if (!round) return false;
    if (llm_id) {
      HISTORY_TRY_ASSIGN(const std::optional<std::int64_t> known, response_row(*round, *llm_id));
      if (!known) return false;
    }
    Statement update = db_->prepare("UPDATE rounds SET chosen_llm_id = ? WHERE id = ?");
    update.bind(1, llm_id).bind(2, *round);
    HISTORY_TRY(update.run());
    return true;
  }
  if (name == "setVote") {
    HISTORY_TRY_ASSIGN(const Json* vote, object_of(op, "vote", where));
    if (!round) return false;
    Statement update = db_->prepare("UPDATE rounds SET vote = ?, is_revealed = 1 WHERE id = ?");
    update.bind(1, vote->dump()).bind(2, *round);
    HISTORY_TRY(update.run());
    return true;
  }
  if (name == "reveal") {
    if (!round) return false;
    Statement update = db_->prepare("UPDATE rounds SET is_revealed = 1 WHERE id = ?");
    update.bind(1, *round);
    HISTORY_TRY(update.run());
    return true;
  }

  // Everything below addresses a response.
  HISTORY_TRY_ASSIGN(const std::string llm_id, text_of(op, "llmId", where));
  std::optional<std::int64_t> response;
  if (round) HISTORY_TRY_SET(response, response_row(*round, llm_id));

  if (name == "appendText") return append_text(op, where, response, pieces);

  if (name != "updateResponse" && name != "finalizeResponse" && name != "setError" &&
      name != "markStopped" && name != "resetResponse") {
    return bad(where, "unknown op `" + name + "`");
  }
  const Json* fields = nullptr;
  if (name == "updateResponse") HISTORY_TRY_SET(fields, object_of(op, "fields", where));
  if (name == "finalizeResponse" && op.contains("fields")) {
    HISTORY_TRY_ASSIGN(fields, object_of(op, "fields", where));
  }
  const Json* total_time = nullptr;
  const Json* avg_tps = nullptr;
  if (name == "finalizeResponse") {
    HISTORY_TRY_ASSIGN(total_time, number_of(op, "totalTime", where));
    HISTORY_TRY_ASSIGN(avg_tps, number_of(op, "avgTps", where));
  }
  std::string error;
  if (name == "setError") HISTORY_TRY_SET(error, text_of(op, "error", where));
  if (!response) return false;

  // A retry, or a text replaced whole: the log's earlier records of this answer must not be
  // replayed into what it is now.
  const auto mark_start_again = [&pieces, &response] {
    LogPiece mark;
    mark.response_id = *response;
    mark.starts_again = true;
    pieces.push_back(std::move(mark));
  };
  if (name == "resetResponse") {
    live_.erase(*response);
    mark_start_again();
    ResponseRow fresh;
    fresh.id = *response;
    fresh.llm_id = llm_id;
    fresh.status = "pending";
    fresh.figures = fresh_figures();
    HISTORY_TRY(update_response_row(*db_, fresh));
    Statement clear =
        db_->prepare("UPDATE rounds SET chosen_llm_id = NULL WHERE id = ? AND chosen_llm_id = ?");
    clear.bind(1, *round).bind(2, llm_id);
    HISTORY_TRY(clear.run());
    return true;
  }

  const bool replaces_text =
      fields != nullptr &&
      (fields->contains("content") || fields->contains("reasoning") || fields->contains("dotRuns"));
  const bool closes = name != "updateResponse" ||
                      (fields->contains("status") && (*fields)["status"].is_string() &&
                       ((*fields)["status"] == "done" || (*fields)["status"] == "error"));
  if (name == "updateResponse" && !replaces_text && !closes && only_live_figures(*fields)) {
    HISTORY_TRY_ASSIGN(const bool held, hold_figures(*response, *fields, pieces));
    if (held) return true;
  }
  std::optional<ResponseRow> row;
  // An answer streamed into an empty row: its end leaves it out of the search index, which the
  // idle writer brings up to date for all answers that ended meanwhile in one segment, instead
  // of a segment (and its index pages) per end.
  bool index_later = false;
  if (replaces_text) {
    live_.erase(*response);
    mark_start_again();
  } else if (closes) {
    const auto open = live_.find(*response);
    index_later = open != live_.end() && open->second.stored_content_bytes == 0;
    // The streamed text joins the row in the one write that closes it.
    HISTORY_TRY_SET(row, folded_row(*response));
  } else if (const auto open = live_.find(*response); open != live_.end()) {
    // The row takes these figures now; the live ones must not hide them.
    for (const auto& [key, value] : fields->items()) open->second.figures.erase(key);
  }
  if (!row) HISTORY_TRY_SET(row, read_response(*db_, *round, llm_id));
  if (!row) return false;
  if (fields != nullptr) HISTORY_TRY(patch_response(*row, *fields, where));
  if (name == "finalizeResponse") {
    row->status = "done";
    row->figures["totalTime"] = *total_time;
    row->figures["avgTps"] = *avg_tps;
  } else if (name == "setError") {
    row->status = "error";
    row->error = error;
  } else if (name == "markStopped") {
    row->figures["stopped"] = true;
  }
  if (index_later) {
    HISTORY_TRY(update_response_row(*db_, *row, false));
    HISTORY_TRY(defer_index(*response));
    return true;
  }
  HISTORY_TRY(index_deferred_if_listed(*response));
  HISTORY_TRY(update_response_row(*db_, *row));
  return true;
}

common::Result<bool> HistoryStore::append_text(const Json& op, const std::string& where,
                                               std::optional<std::int64_t> response,
                                               std::vector<LogPiece>& pieces) {
  const bool has_content = op.contains("content");
  const bool has_reasoning = op.contains("reasoning");
  std::string content;
  std::string reasoning;
  if (has_content) HISTORY_TRY_SET(content, text_of(op, "content", where));
  if (has_reasoning) HISTORY_TRY_SET(reasoning, text_of(op, "reasoning", where));
  const Json* at = nullptr;
  if (has_content || has_reasoning) HISTORY_TRY_SET(at, object_of(op, "at", where));
  std::uint64_t content_at = 0;
  std::uint64_t reasoning_at = 0;
  if (has_content) HISTORY_TRY_SET(content_at, offset_of(*at, "content", where));
  if (has_reasoning) HISTORY_TRY_SET(reasoning_at, offset_of(*at, "reasoning", where));
  DotRuns dots;
  if (const auto runs = op.find("dotRuns"); runs != op.end()) {
    HISTORY_TRY_ASSIGN(dots, dots_from_record(*runs, DotsForm::Runs, where, kBadOpsText));
  }
  Json figures = Json::object();
  HISTORY_TRY_ASSIGN(const Json* current_tps, number_of(op, "currentTps", where));
  HISTORY_TRY_ASSIGN(const Json* total_tokens, number_of(op, "totalTokens", where));
  figures["currentTps"] = *current_tps;
  figures["totalTokens"] = *total_tokens;
  if (const auto decode = op.find("decodeTps"); decode != op.end()) {
    if (!decode->is_number()) return bad(where, "`decodeTps` is not a number");
    figures["decodeTps"] = *decode;
  }
  if (!response) return false;
  const bool was_open = live_.contains(*response);
  HISTORY_TRY_ASSIGN(LiveResponse * open, live_entry(*response));
  LogPiece piece;
  piece.response_id = *response;
  bool is_new = !has_content && !has_reasoning;
  const auto take = [&](const std::string& text, std::uint64_t at_units, std::string& pending,
                        std::uint64_t stored_bytes, std::uint64_t& units, std::string& logged,
                        std::uint64_t& logged_at) -> common::Status {
    if (at_units > units) return bad(where, "text does not follow the stored text");
    const std::string_view tail = skip_utf16(text, units - at_units);
    if (tail.empty()) return common::Done{};
    logged_at = stored_bytes + pending.size();
    logged.assign(tail);
    pending.append(tail);
    units += utf16_length(tail);
    is_new = true;
    return common::Done{};
  };
  if (has_content) {
    HISTORY_TRY(take(content, content_at, open->content, open->stored_content_bytes,
                     open->content_units, piece.content, piece.content_at));
  }
  if (has_reasoning) {
    HISTORY_TRY(take(reasoning, reasoning_at, open->reasoning, open->stored_reasoning_bytes,
                     open->reasoning_units, piece.reasoning, piece.reasoning_at));
    if (!piece.reasoning.empty()) open->has_reasoning = true;
  }
  // A batch sent again brings its dots again with text already stored: those are not new.
  if (is_new) {
    append_dots(open->dots, dots);
    piece.dots = std::move(dots);
  }
  if (!is_new) {
    // Only text already stored: a batch sent again. An answer that was closed meanwhile is
    // not opened again by it.
    if (open->content.empty() && open->reasoning.empty() && open->dots.empty() &&
        !open->holds_figures) {
      live_.erase(*response);
    }
    return true;
  }
  for (const auto& [key, value] : figures.items()) open->figures[key] = value;
  if (!piece.content.empty() || !piece.reasoning.empty() || !piece.dots.empty()) {
    pieces.push_back(std::move(piece));
  }
  if (!was_open) {
    // New text for an answer already settled: the last write of a page that went, arriving
    // after the next page settled the answer from what was stored. It goes into the row now and
    // the answer stays settled; kept open, it would read as streaming again with no stream left
    // to end it, and its row would lack the text until the next close or start.
    Statement select = db_->prepare("SELECT status FROM responses WHERE id = ?");
    select.bind(1, *response);
    HISTORY_TRY_ASSIGN(const bool found, select.step());
    const bool settled = found && (select.text(0) == "done" || select.text(0) == "error");
    if (settled) HISTORY_TRY(fold(*response));
  }
  return true;
}

}  // namespace history
