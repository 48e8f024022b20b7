// The page's records (sessions, rounds, responses) as rows and back. Records arrive as JSON (ops,
// import files) and leave as JSON (answers, boot data, export); members no column holds are kept
// in the row's `extra` object and given back unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "live_text.h"
#include "sqlite.h"

namespace history {

// How dots are written: the bridge's runs (`dotRuns`) or the envelope's dot objects
// (`speedDots`, as today's store files and the export hold them).
enum class DotsForm { Runs, Objects };

struct ResponseRow {
  std::int64_t id = 0;
  std::string llm_id;
  std::string status;
  std::string content;
  std::optional<std::string> reasoning;
  std::optional<std::string> error;
  DotRuns dots;
  Json figures = Json::object();  // every other member, in the record's order
};

struct RoundRow {
  std::int64_t id = 0;
  std::string uid;
  std::string user_message;
  Json timestamp;
  std::optional<std::string> chosen_llm_id;
  std::optional<Json> blind_order;
  bool is_revealed = false;
  std::optional<Json> vote;
  Json extra = Json::object();
  std::vector<ResponseRow> responses;
};

struct SessionRow {
  std::int64_t id = 0;
  std::string uid;
  std::string title;
  Json created_at;
  Json updated_at;
  Json extra = Json::object();
};

// Reading records; `where` names the record in error texts ("ops[2].round"). A record that
// cannot be stored fails with `bad_text` as the Chinese part.
common::Result<ResponseRow> response_from_record(const Json& record, DotsForm form,
                                                 const std::string& where,
                                                 std::string_view bad_text);
common::Result<RoundRow> round_from_record(const Json& record, DotsForm form,
                                           const std::string& where, std::string_view bad_text);
common::Result<SessionRow> session_from_record(const Json& record, const std::string& where,
                                               std::string_view bad_text);
common::Result<DotRuns> dots_from_record(const Json& value, DotsForm form, const std::string& where,
                                         std::string_view bad_text);

// Writing rows.
common::Status insert_response(Connection& db, std::int64_t round_row, int position,
                               const ResponseRow& response);
common::Result<std::int64_t> insert_round(Connection& db, std::int64_t session_row,
                                          std::int64_t seq, const RoundRow& round);
// With `reindex` false the search index is left as it was (the caller indexes the row later).
common::Status update_response_row(Connection& db, const ResponseRow& response,
                                   bool reindex = true);

// The DB form of dots (JSON runs text) and back.
std::string dots_text(const DotRuns& runs);
DotRuns dots_from_text(std::string_view text);

// Reading rows (the live overlay applied when `live` is given).
common::Result<std::optional<ResponseRow>> read_response(Connection& db, std::int64_t round_row,
                                                         std::string_view llm_id);
common::Result<std::vector<ResponseRow>> read_responses(Connection& db, std::int64_t round_row);
Json response_record(const ResponseRow& row, DotsForm form, const LiveResponses* live);
// Rounds of a session with seq in [from_seq, to_seq), oldest first.
common::Result<std::vector<Json>> round_records(Connection& db, std::int64_t session_row,
                                                std::int64_t from_seq, std::int64_t to_seq,
                                                DotsForm form, const LiveResponses* live);

// Number binding: integers stay integers, other numbers are stored as reals.
void bind_number(Statement& statement, int index, const Json& number);
Json number_at(const Statement& statement, int column);

}  // namespace history
