/*
 * Turns the JSON records of sessions, rounds and responses into rows and back, and moves rounds
 * and responses in and out of SQLite. On the way in, the from_record functions check a record and
 * return a row or a failure that names the place; insert_round then writes the round, its
 * responses and their search index entries. On the way out, round_records reads a range of rounds
 * and builds each response through response_record, which can lay live text over the stored row.
 * Members of a round or response without a column of their own are kept as JSON in `extra` or
 * `figures`, so they survive the trip.
 */
#include "records.h"

#include <array>

namespace history {
namespace {

// `where` is the path to the faulty record, so a message reads like "responses[2]: `status` is not
// text".
Failed bad(std::string_view bad_text, const std::string& where, std::string_view what) {
  return fail(bad_text, where + ": " + std::string(what));
}

// The pointer reaches into `record` and holds only while that lives unchanged. A member that is
// present but null gives a pointer to a null value, not nullptr.
const Json* member(const Json& record, const char* name) {
  const auto found = record.find(name);
  return found == record.end() ? nullptr : &*found;
}

common::Result<std::string> required_text(const Json& record, const char* name,
                                          const std::string& where, std::string_view bad_text) {
  const Json* value = member(record, name);
  if (value == nullptr || !value->is_string()) {
    return bad(bad_text, where, std::string("`") + name + "` is not text");
  }
  return value->get<std::string>();
}

// Only an absent member counts as not given. One that is present as null or as a number is a
// failure, just as in required_text.
common::Result<std::optional<std::string>> optional_text(const Json& record, const char* name,
                                                         const std::string& where,
                                                         std::string_view bad_text) {
  const Json* value = member(record, name);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return bad(bad_text, where, std::string("`") + name + "` is not text");
  return std::optional<std::string>(value->get<std::string>());
}

// The number stays a Json value so that bind_number can still tell an integer from a
// floating-point one.
common::Result<Json> required_number(const Json& record, const char* name, const std::string& where,
                                     std::string_view bad_text) {
  const Json* value = member(record, name);
  if (value == nullptr || !value->is_number()) {
    return bad(bad_text, where, std::string("`") + name + "` is not a number");
  }
  return *value;
}

// Members of a response held by columns of their own.
constexpr std::array kResponseColumns = {"llmId",   "content", "status",   "speedDots",
                                         "dotRuns", "error",   "reasoning"};
// A response's members in the order its record type gives them.
constexpr std::array kResponseOrder = {
    "llmId",           "content",    "status",       "ttft",        "totalTime",    "totalTokens",
    "avgTps",          "currentTps", "speedDots",    "tokenBuffer", "error",        "headTime",
    "reasoning",       "answerTtft", "thinkingTime", "decodeTps",   "outputTokens", "promptTokens",
    "reasoningTokens", "gapP50",     "gapP90",       "longestGap",  "longestGapAt", "stopped"};

// Compares the characters, not the pointers, since one side is a string_view. Both names for dots
// are in the list, so neither form ever ends up among the figures.
bool is_column_member(std::string_view name) {
  for (const char* column : kResponseColumns) {
    if (name == column) return true;
  }
  return false;
}

// Empty text, broken JSON and JSON of another kind all give an empty object, so callers can go
// through the members without checking.
Json parse_object(std::string_view text) {
  if (text.empty()) return Json::object();
  Json value = Json::parse(text, nullptr, false);
  return value.is_object() ? value : Json::object();
}

}  // namespace

// Integers are bound as integers, so a millisecond timestamp does not pass through a double.
// `number` must hold a number, which required_number has checked for the records read here.
void bind_number(Statement& statement, int index, const Json& number) {
  if (number.is_number_integer()) {
    statement.bind(index, number.get<std::int64_t>());
  } else {
    statement.bind(index, number.get<double>());
  }
}

// The counterpart of bind_number: the type SQLite reports for the value decides whether the JSON
// number is an integer or a real.
Json number_at(const Statement& statement, int column) {
  if (statement.type(column) == SQLITE_INTEGER) return Json(statement.integer(column));
  return Json(statement.real(column));
}

// Both forms end as runs. A list of objects counts one dot per entry, while a list of runs carries
// its own counts; a count of 0 is accepted and a negative one refused. The first bad entry fails
// the whole list.
common::Result<DotRuns> dots_from_record(const Json& value, DotsForm form, const std::string& where,
                                         std::string_view bad_text) {
  DotRuns runs;
  if (!value.is_array()) return bad(bad_text, where, "dots are not a list");
  if (form == DotsForm::Objects) {
    // One single-element list is reused for every dot, so the loop does not build a new one each
    // time.
    DotRuns one(1);
    for (const Json& dot : value) {
      const Json* color = dot.is_object() ? member(dot, "color") : nullptr;
      if (color == nullptr || !color->is_string()) {
        return bad(bad_text, where, "a dot has no colour");
      }
      one[0] = DotRun{color->get<std::string>(), 1};
      append_dots(runs, one);
    }
    return runs;
  }
  for (const Json& run : value) {
    // The order of the tests matters: the list and its size are checked before an element is
    // reached, and the type of the count before its value is read.
    if (!run.is_array() || run.size() != 2 || !run[0].is_string() || !run[1].is_number_integer() ||
        run[1].get<std::int64_t>() < 0) {
      return bad(bad_text, where, "a dot run is not [colour, count]");
    }
    append_dots(runs, DotRuns{DotRun{run[0].get<std::string>(), run[1].get<std::int64_t>()}});
  }
  return runs;
}

// Two red dots and a blue one are written as [["red",2],["blue",1]], the shape that dots_from_text
// reads.
std::string dots_text(const DotRuns& runs) {
  Json out = Json::array();
  for (const DotRun& run : runs) out.push_back(Json::array({run.color, run.count}));
  return out.dump();
}

// More forgiving than dots_from_record: text that is not a list gives no dots, and an entry of the
// wrong shape is skipped, so one bad entry does not make a stored response unreadable.
DotRuns dots_from_text(std::string_view text) {
  DotRuns runs;
  const Json value = Json::parse(text, nullptr, false);
  if (!value.is_array()) return runs;
  for (const Json& run : value) {
    if (run.is_array() && run.size() == 2 && run[0].is_string() && run[1].is_number_integer()) {
      runs.push_back(DotRun{run[0].get<std::string>(), run[1].get<std::int64_t>()});
    }
  }
  return runs;
}

// The row's `id` is not filled in here, because it exists only once the response has been
// inserted. An absent `content` becomes empty text and an absent `status` becomes "pending"; only
// `llmId` has to be there.
common::Result<ResponseRow> response_from_record(const Json& record, DotsForm form,
                                                 const std::string& where,
                                                 std::string_view bad_text) {
  if (!record.is_object()) return bad(bad_text, where, "not an object");
  ResponseRow row;
  HISTORY_TRY_ASSIGN(row.llm_id, required_text(record, "llmId", where, bad_text));
  HISTORY_TRY_ASSIGN(const std::optional<std::string> content,
                     optional_text(record, "content", where, bad_text));
  row.content = content.value_or("");
  HISTORY_TRY_ASSIGN(const std::optional<std::string> status,
                     optional_text(record, "status", where, bad_text));
  row.status = status.value_or("pending");
  HISTORY_TRY_ASSIGN(row.reasoning, optional_text(record, "reasoning", where, bad_text));
  HISTORY_TRY_ASSIGN(row.error, optional_text(record, "error", where, bad_text));
  // Only the list that belongs to `form` is read. If the record also carries the other one, it is
  // dropped without a failure.
  const char* dots_name = form == DotsForm::Runs ? "dotRuns" : "speedDots";
  if (const Json* dots = member(record, dots_name)) {
    HISTORY_TRY_ASSIGN(row.dots, dots_from_record(*dots, form, where, bad_text));
  }
  // Whatever has no column goes into the figures under its own name, including members this code
  // has never heard of.
  for (const auto& [name, value] : record.items()) {
    if (!is_column_member(name)) row.figures[name] = value;
  }
  return row;
}

// Fails on the first member that is missing or of the wrong type, so a returned row is complete
// with all its responses. Nothing is written to the database here.
common::Result<RoundRow> round_from_record(const Json& record, DotsForm form,
                                           const std::string& where, std::string_view bad_text) {
  if (!record.is_object()) return bad(bad_text, where, "not an object");
  RoundRow row;
  HISTORY_TRY_ASSIGN(row.uid, required_text(record, "id", where, bad_text));
  HISTORY_TRY_ASSIGN(row.user_message, required_text(record, "userMessage", where, bad_text));
  HISTORY_TRY_ASSIGN(row.timestamp, required_number(record, "timestamp", where, bad_text));
  HISTORY_TRY_ASSIGN(row.chosen_llm_id, optional_text(record, "chosenLlmId", where, bad_text));
  if (const Json* order = member(record, "blindOrder")) {
    if (!order->is_array()) return bad(bad_text, where, "`blindOrder` is not a list");
    row.blind_order = *order;
  }
  if (const Json* revealed = member(record, "isRevealed")) {
    // Anything but a boolean true counts as not revealed; unlike the other members, a wrong type
    // here is no failure.
    row.is_revealed = revealed->is_boolean() && revealed->get<bool>();
  }
  if (const Json* vote = member(record, "vote")) {
    if (!vote->is_object()) return bad(bad_text, where, "`vote` is not an object");
    row.vote = *vote;
  }
  const Json* responses = member(record, "responses");
  if (responses == nullptr || !responses->is_array()) {
    return bad(bad_text, where, "`responses` is not a list");
  }
  for (std::size_t i = 0; i < responses->size(); ++i) {
    // The path grows with the nesting: for a `where` of "rounds[3]", the second response is
    // reported as "rounds[3].responses[1]".
    HISTORY_TRY_ASSIGN(
        ResponseRow response,
        response_from_record((*responses)[i], form, where + ".responses[" + std::to_string(i) + "]",
                             bad_text));
    // read_response finds a response by round and `llm_id` and takes the first match, so a second
    // one with the same id could not be told apart.
    for (const ResponseRow& earlier : row.responses) {
      if (earlier.llm_id == response.llm_id) {
        return bad(bad_text, where, "two responses of `" + response.llm_id + "`");
      }
    }
    row.responses.push_back(std::move(response));
  }
  // The names left out here are those with columns of their own. A new column needs its name
  // added, or the old copy in `extra` would overwrite the column's value when round_records puts
  // the extras back.
  for (const auto& [name, value] : record.items()) {
    if (name != "id" && name != "userMessage" && name != "timestamp" && name != "responses" &&
        name != "chosenLlmId" && name != "blindOrder" && name != "isRevealed" && name != "vote") {
      row.extra[name] = value;
    }
  }
  return row;
}

// `rounds` and `runs` are neither read nor kept in `extra`, so a caller that wants them must take
// them from the record itself.
common::Result<SessionRow> session_from_record(const Json& record, const std::string& where,
                                               std::string_view bad_text) {
  if (!record.is_object()) return bad(bad_text, where, "not an object");
  SessionRow row;
  HISTORY_TRY_ASSIGN(row.uid, required_text(record, "id", where, bad_text));
  HISTORY_TRY_ASSIGN(row.title, required_text(record, "title", where, bad_text));
  HISTORY_TRY_ASSIGN(row.created_at, required_number(record, "createdAt", where, bad_text));
  HISTORY_TRY_ASSIGN(row.updated_at, required_number(record, "updatedAt", where, bad_text));
  for (const auto& [name, value] : record.items()) {
    if (name != "id" && name != "title" && name != "createdAt" && name != "updatedAt" &&
        name != "rounds" && name != "runs") {
      row.extra[name] = value;
    }
  }
  return row;
}

// Writes the response and its entry in the search index. The entry's rowid is the id of the
// response, which is how update_response_row finds it again.
common::Status insert_response(Connection& db, std::int64_t round_row, int position,
                               const ResponseRow& response) {
  Statement insert = db.prepare(
      "INSERT INTO responses (round_id, pos, llm_id, status, content, reasoning, error, dots, "
      "figures) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, round_row)
      .bind(2, position)
      .bind(3, response.llm_id)
      .bind(4, response.status)
      .bind(5, response.content)
      .bind(6, response.reasoning)
      .bind(7, response.error)
      .bind(8, dots_text(response.dots))
      .bind(9, response.figures.dump());
  HISTORY_TRY(insert.run());
  Statement index = db.prepare("INSERT INTO answer_index (rowid, content) VALUES (?, ?)");
  // The row id is fetched before the index insert runs, as that insert may change what
  // last_insert_rowid gives.
  index.bind(1, db.last_insert_rowid()).bind(2, response.content);
  return index.run();
}

// The round goes in first because its responses need its row id. No transaction is opened here, so
// after a failure part way through, the rows already written stay unless the caller rolls them
// back. The caller also picks `seq`, which decides the round's place in the session.
common::Result<std::int64_t> insert_round(Connection& db, std::int64_t session_row,
                                          std::int64_t seq, const RoundRow& round) {
  Statement insert = db.prepare(
      "INSERT INTO rounds (session_id, uid, seq, user_message, timestamp, chosen_llm_id, "
      "blind_order, is_revealed, vote, extra) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, session_row).bind(2, round.uid).bind(3, seq).bind(4, round.user_message);
  bind_number(insert, 5, round.timestamp);
  insert.bind(6, round.chosen_llm_id);
  if (round.blind_order) {
    insert.bind(7, round.blind_order->dump());
  } else {
    insert.bind_null(7);
  }
  // False is stored as NULL, and round_records then leaves `isRevealed` out of the record.
  if (round.is_revealed) {
    insert.bind(8, 1);
  } else {
    insert.bind_null(8);
  }
  if (round.vote) {
    insert.bind(9, round.vote->dump());
  } else {
    insert.bind_null(9);
  }
  // An empty object is stored as NULL, which spares round_records from parsing it.
  if (round.extra.empty()) {
    insert.bind_null(10);
  } else {
    insert.bind(10, round.extra.dump());
  }
  HISTORY_TRY(insert.run());
  // Kept in a variable because the inserts that follow move last_insert_rowid on to their own
  // rows.
  const std::int64_t round_row = db.last_insert_rowid();
  Statement index = db.prepare("INSERT INTO question_index (rowid, user_message) VALUES (?, ?)");
  index.bind(1, round_row).bind(2, round.user_message);
  HISTORY_TRY(index.run());
  // Positions count from 0 in the order of the list, and read_responses sorts by them to give the
  // same order back.
  int position = 0;
  for (const ResponseRow& response : round.responses) {
    HISTORY_TRY(insert_response(db, round_row, position++, response));
  }
  return round_row;
}

// Finds the row by `response.id` and leaves its round, position and `llm_id` as they are. Without
// `reindex` the search index is not touched, so pass it when the content has changed: the
// comparison is with the stored text, and a later call with the same content would see no
// difference.
common::Status update_response_row(Connection& db, const ResponseRow& response, bool reindex) {
  if (reindex) {
    // The old text must be read before the update below replaces it, since removing the index
    // entry needs it.
    Statement select = db.prepare("SELECT content FROM responses WHERE id = ?");
    select.bind(1, response.id);
    HISTORY_TRY_ASSIGN(const bool found, select.step());
    // Unchanged content skips the index work, for example when only the status or the figures
    // differ.
    if (found && select.text(0) != response.content) {
      // This is the FTS5 command for removing an entry. It must be given the same text that was
      // indexed, because FTS5 works out from that text which terms to take away.
      Statement forget = db.prepare(
          "INSERT INTO answer_index (answer_index, rowid, content) VALUES ('delete', ?, ?)");
      forget.bind(1, response.id).bind(2, select.text(0));
      HISTORY_TRY(forget.run());
      Statement index = db.prepare("INSERT INTO answer_index (rowid, content) VALUES (?, ?)");
      index.bind(1, response.id).bind(2, response.content);
      HISTORY_TRY(index.run());
    }
  }
  Statement update = db.prepare(
      "UPDATE responses SET status = ?, content = ?, reasoning = ?, error = ?, dots = ?, "
      "figures = ? WHERE id = ?");
  update.bind(1, response.status)
      .bind(2, response.content)
      .bind(3, response.reasoning)
      .bind(4, response.error)
      .bind(5, dots_text(response.dots))
      .bind(6, response.figures.dump())
      .bind(7, response.id);
  return update.run();
}

namespace {

// Reads by column number, so the select lists in read_response and read_responses must both keep
// this order.
ResponseRow response_at(const Statement& row) {
  ResponseRow response;
  response.id = row.integer(0);
  response.llm_id = std::string(row.text(1));
  response.status = std::string(row.text(2));
  response.content = std::string(row.text(3));
  response.reasoning = row.optional_text(4);
  response.error = row.optional_text(5);
  response.dots = dots_from_text(row.text(6));
  response.figures = parse_object(row.text(7));
  return response;
}

}  // namespace

// An unknown `llm_id` is an empty optional and not a failure; a failure means that the query
// itself went wrong.
common::Result<std::optional<ResponseRow>> read_response(Connection& db, std::int64_t round_row,
                                                         std::string_view llm_id) {
  Statement select = db.prepare(
      "SELECT id, llm_id, status, content, reasoning, error, dots, figures FROM responses "
      "WHERE round_id = ? AND llm_id = ?");
  select.bind(1, round_row).bind(2, llm_id);
  HISTORY_TRY_ASSIGN(const bool found, select.step());
  if (!found) return std::optional<ResponseRow>();
  return std::optional<ResponseRow>(response_at(select));
}

common::Result<std::vector<ResponseRow>> read_responses(Connection& db, std::int64_t round_row) {
  Statement select = db.prepare(
      "SELECT id, llm_id, status, content, reasoning, error, dots, figures FROM responses "
      "WHERE round_id = ? ORDER BY pos");
  select.bind(1, round_row);
  std::vector<ResponseRow> responses;
  HISTORY_TRY(select.for_each([&](Statement& row) { responses.push_back(response_at(row)); }));
  return responses;
}

// Builds the JSON record of one response. Without `live`, or when it has no entry for this id, the
// stored row is used as it is; otherwise a merged copy is used and the stored row stays unchanged.
Json response_record(const ResponseRow& stored, DotsForm form, const LiveResponses* live) {
  const ResponseRow* row = &stored;
  ResponseRow merged;
  if (live != nullptr) {
    if (const auto found = live->find(stored.id); found != live->end()) {
      const LiveResponse& open = found->second;
      merged = stored;
      // The live text is added to the stored text, so it must hold only what has not been saved
      // yet: a stored "Hel" and a live "lo" give "Hello".
      merged.content += open.content;
      // The flag decides, not the text, so reasoning that has begun but is still empty appears as
      // an empty string. Without the flag, reasoning that was never stored stays absent.
      if (open.has_reasoning) merged.reasoning = merged.reasoning.value_or("") + open.reasoning;
      append_dots(merged.dots, open.dots);
      merged.status = "streaming";
      // Figures are replaced by name and not added up, so the live value wins and stored figures
      // without a live one remain.
      for (const auto& [name, value] : open.figures.items()) merged.figures[name] = value;
      row = &merged;
    }
  }
  Json out = Json::object();
  // Known members are put in following the order of the list, and each is taken from its column or
  // else from the figures. An absent `error`, `reasoning` or figure gets no member at all, not a
  // null.
  for (const char* name : kResponseOrder) {
    const std::string_view key(name);
    if (key == "llmId") {
      out[name] = row->llm_id;
    } else if (key == "content") {
      out[name] = row->content;
    } else if (key == "status") {
      out[name] = row->status;
    } else if (key == "speedDots") {
      if (form == DotsForm::Objects) {
        Json dots = Json::array();
        for (const DotRun& run : row->dots) {
          // A run of three red dots becomes three separate objects, so this form grows with the
          // number of dots and not with the number of runs.
          for (std::int64_t i = 0; i < run.count; ++i) dots.push_back(Json{{"color", run.color}});
        }
        out["speedDots"] = std::move(dots);
      } else {
        Json runs = Json::array();
        for (const DotRun& run : row->dots) runs.push_back(Json::array({run.color, run.count}));
        // The runs take the place of `speedDots` in the order but go out under their own name, the
        // one response_from_record reads for this form.
        out["dotRuns"] = std::move(runs);
      }
    } else if (key == "error") {
      if (row->error) out[name] = *row->error;
    } else if (key == "reasoning") {
      if (row->reasoning) out[name] = *row->reasoning;
    } else if (const auto found = row->figures.find(name); found != row->figures.end()) {
      out[name] = *found;
    }
  }
  // Figures that the order list does not name come last. The check keeps a figure from replacing a
  // member that is already set.
  for (const auto& [name, value] : row->figures.items()) {
    if (!out.contains(name)) out[name] = value;
  }
  return out;
}

// Takes the rounds from `from_seq` up to but not including `to_seq`, in seq order. An empty range
// gives an empty list.
common::Result<std::vector<Json>> round_records(Connection& db, std::int64_t session_row,
                                                std::int64_t from_seq, std::int64_t to_seq,
                                                DotsForm form, const LiveResponses* live) {
  std::vector<Json> rounds;
  std::vector<std::int64_t> rows;
  {
    // The inner block ends this statement before the queries for the responses begin.
    Statement select = db.prepare(
        "SELECT id, uid, user_message, timestamp, chosen_llm_id, blind_order, is_revealed, vote, "
        "extra FROM rounds WHERE session_id = ? AND seq >= ? AND seq < ? ORDER BY seq");
    select.bind(1, session_row).bind(2, from_seq).bind(3, to_seq);
    HISTORY_TRY(select.for_each([&](Statement& row) {
      Json round = Json::object();
      round["id"] = std::string(row.text(1));
      round["userMessage"] = std::string(row.text(2));
      round["timestamp"] = number_at(row, 3);
      // Set empty here and filled in by the loop below, once the responses have been read.
      round["responses"] = Json::array();
      if (!row.is_null(4)) round["chosenLlmId"] = std::string(row.text(4));
      if (!row.is_null(5)) round["blindOrder"] = Json::parse(row.text(5), nullptr, false);
      if (!row.is_null(6) && row.integer(6) != 0) round["isRevealed"] = true;
      if (!row.is_null(7)) round["vote"] = Json::parse(row.text(7), nullptr, false);
      if (!row.is_null(8)) {
        const Json extra = parse_object(row.text(8));
        // Extras are written last and would overwrite a member of the same name; round_from_record
        // keeps the names with columns out of them.
        for (const auto& [name, value] : extra.items()) round[name] = value;
      }
      rows.push_back(row.integer(0));
      rounds.push_back(std::move(round));
    }));
  }
  // `rows[i]` is the row id of `rounds[i]`, as both lists were filled together. Each round costs
  // one more query.
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    Json& responses = rounds[i]["responses"];
    HISTORY_TRY_ASSIGN(const std::vector<ResponseRow> stored, read_responses(db, rows[i]));
    for (const ResponseRow& response : stored) {
      responses.push_back(response_record(response, form, live));
    }
  }
  return rounds;
}

}  // namespace history
