/*
 * Tracks which events a page listens to and turns a run of outbox events into the JSON array, or
 * the script call around it, that the page receives. delivery_batch works in two passes: the first
 * fills slots in delivery order and gathers readable stream fragments into a PiecesRecord per open
 * stream, the second writes the slots out. Fragments are cut up by position instead of being
 * parsed as JSON, and their parts stay views into the payloads, so the events must stay unchanged
 * until the text is built.
 */
#include "page_events.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace shell {
namespace {

// The replace handler puts a substitute character where the name holds invalid UTF-8; the default
// handler would throw.
std::string quoted_name(std::string_view name) {
  return nlohmann::json(std::string(name))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The end of the JSON string token that starts at `at` (a quote), one past its closing quote;
// npos when there is none.
std::size_t string_end(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] != '"') return std::string_view::npos;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Skips the escaped character, so an escaped quote does not end the token: for "a\"b" the
      // result is 6, the full length.
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// One chunk's fragment, its parts as the texts they are in the fragment.
struct PieceFragment {
  std::string_view ids;   // `"roundId","llmId"`
  std::string_view head;  // a number or null
  std::string_view at;
  bool is_end = false;
  std::size_t lines = 0;
  std::string_view items;  // comma-separated item texts (chunk form)
  std::string_view done;   // true or false (end form)
  std::string_view error;  // null or a string (end form)
};

// The next token up to a comma (numbers, null, true, false); advances `at` past the comma.
std::optional<std::string_view> plain_token(std::string_view text, std::size_t& at) {
  const std::size_t comma = text.find(',', at);
  // An empty token counts as unreadable too, and `at` then stays where it was.
  if (comma == std::string_view::npos || comma == at) return std::nullopt;
  const std::string_view token = text.substr(at, comma - at);
  at = comma + 1;
  return token;
}

// Reads a fragment as the host's reader wrote it; nullopt for any other text (sent as it is).
std::optional<PieceFragment> read_fragment(std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  // With the brackets gone, "r1","m1",12,40,2,"a","b" has its round_end at 4 and llm_end at 9: ids
  // is the first 9 characters, head 12, at 40, the count 2, and items the rest.
  const std::string_view body = text.substr(1, text.size() - 2);
  const std::size_t round_end = string_end(body, 0);
  if (round_end == std::string_view::npos || round_end >= body.size() || body[round_end] != ',') {
    return std::nullopt;
  }
  const std::size_t llm_end = string_end(body, round_end + 1);
  if (llm_end == std::string_view::npos || llm_end >= body.size() || body[llm_end] != ',') {
    return std::nullopt;
  }
  PieceFragment fragment;
  fragment.ids = body.substr(0, llm_end);
  std::size_t at = llm_end + 1;
  const auto head = plain_token(body, at);
  const auto time = plain_token(body, at);
  if (!head || !time || at >= body.size()) return std::nullopt;
  fragment.head = *head;
  fragment.at = *time;
  // The fifth element tells the two forms apart: a line count starts with a digit, so t or f can
  // only begin the end form's done.
  if (body[at] == 't' || body[at] == 'f') {
    const auto done = plain_token(body, at);
    if (!done || (*done != "true" && *done != "false") || at >= body.size()) return std::nullopt;
    fragment.is_end = true;
    fragment.done = *done;
    // The error comes last and is taken whole, so commas inside its text do no harm.
    fragment.error = body.substr(at);
    return fragment;
  }
  // A chunk without items ends right after its count, with no comma; items then stays empty and
  // the chunk is written with an empty array.
  const std::size_t count_end = body.find(',', at);
  const std::string_view count = body.substr(
      at, count_end == std::string_view::npos ? std::string_view::npos : count_end - at);
  if (count.empty()) return std::nullopt;
  for (const char c : count) {
    if (c < '0' || c > '9') return std::nullopt;
    fragment.lines = fragment.lines * 10 + static_cast<std::size_t>(c - '0');
  }
  if (count_end != std::string_view::npos) fragment.items = body.substr(count_end + 1);
  return fragment;
}

// One stream's fragments of one delivery, as the record the page receives.
class PiecesRecord {
 public:
  explicit PiecesRecord(std::string_view ids) : ids_(ids) {}

  void add(const PieceFragment& fragment) {
    // A null head leaves an earlier head time in place, while the time below moves on with each
    // fragment, the end included.
    if (fragment.head != "null") head_ = fragment.head;
    at_ = fragment.at;
    if (fragment.is_end) {
      ended_ = true;
      done_ = fragment.done;
      error_ = fragment.error;
      return;
    }
    // Chunks at 40 and 55 with one item each build up as 40,["a"],55,["b"]; append_to adds the
    // outer brackets.
    lines_ += fragment.lines;
    if (!chunks_.empty()) chunks_.push_back(',');
    chunks_.append(fragment.at).append(",[").append(fragment.items).push_back(']');
  }

  bool has_ended() const { return ended_; }

  void append_to(std::string& out) const {
    // The ids are `"roundId","llmId"`: the first comma outside a string separates them.
    const std::size_t split = string_end(ids_, 0);
    out.append("{\"roundId\":").append(ids_.substr(0, split));
    out.append(",\"llmId\":").append(ids_.substr(split + 1));
    out.append(",\"headMs\":").append(head_);
    out.append(",\"lines\":").append(std::to_string(lines_));
    out.append(",\"chunks\":[").append(chunks_).push_back(']');
    out.append(",\"done\":").append(done_);
    out.append(",\"error\":").append(error_);
    out.append(",\"atMs\":").append(at_).push_back('}');
  }

 private:
  std::string_view ids_;
  std::string_view head_ = "null";
  std::string_view at_;
  std::size_t lines_ = 0;
  std::string chunks_;
  bool ended_ = false;
  std::string_view done_ = "false";
  std::string_view error_ = "null";
};

}  // namespace

void ListenerRegistry::add(std::string_view event, std::int64_t id) {
  auto found = listeners_.find(event);
  if (found == listeners_.end())
    found = listeners_.emplace(std::string(event), std::set<std::int64_t>{}).first;
  found->second.insert(id);
}

bool ListenerRegistry::remove(std::string_view event, std::int64_t id) {
  const auto found = listeners_.find(event);
  if (found == listeners_.end() || found->second.erase(id) == 0) return false;
  // Dropping the emptied set lets has_listeners answer from the key's presence alone.
  if (found->second.empty()) listeners_.erase(found);
  return true;
}

bool ListenerRegistry::has_listeners(std::string_view event) const {
  return listeners_.find(event) != listeners_.end();
}

std::string delivery_script(std::span<const OutgoingEvent> events,
                            const ListenerRegistry& listeners) {
  std::string batch = delivery_batch(events, listeners);
  if (batch.empty()) return {};
  std::string script;
  script.reserve(batch.size() + kDeliverFunction.size() + 16);
  script.append("window.").append(kDeliverFunction).append("(").append(batch).append(");");
  return script;
}

std::string delivery_batch(std::span<const OutgoingEvent> events,
                           const ListenerRegistry& listeners) {
  std::size_t size = 0;
  for (const OutgoingEvent& event : events)
    size += event.name.size() + event.payload_json.size() + 8;
  // What goes out, in order: events as they are, and one record per stream's fragments.
  struct Slot {
    // An index rather than a pointer, because records may move its elements when it grows; events
    // does not change here, so pointing into it is fine.
    const OutgoingEvent* event = nullptr;  // nullptr: records[record]
    std::size_t record = 0;
  };
  std::vector<Slot> slots;
  std::vector<PiecesRecord> records;
  std::map<std::string_view, std::size_t, std::less<>> open;  // stream ids -> its open record
  for (const OutgoingEvent& event : events) {
    // Skipped before anything else, so an event nobody listens to does not close the open records.
    if (!listeners.has_listeners(event.name)) continue;
    const std::optional<PieceFragment> fragment =
        event.name == kPackedStreamEvent ? read_fragment(event.payload_json) : std::nullopt;
    if (!fragment) {
      // Closes the records of all streams, not just one. A stream event whose payload
      // read_fragment refuses lands here as well and goes out unchanged.
      open.clear();
      slots.push_back({&event, 0});
      continue;
    }
    auto found = open.find(fragment->ids);
    if (found == open.end()) {
      found = open.emplace(fragment->ids, records.size()).first;
      // The slot is taken at the stream's first fragment and later ones join it there: A1, B1, A2
      // give the record of A with both its fragments, then that of B.
      slots.push_back({nullptr, records.size()});
      records.emplace_back(fragment->ids);
    }
    PiecesRecord& record = records[found->second];
    record.add(*fragment);
    // A later fragment with the same ids then starts a new record instead of adding to one that
    // has ended.
    if (record.has_ended()) open.erase(found);
  }
  // Gives an empty text rather than an empty array, which is how delivery_script knows there is
  // nothing to call.
  if (slots.empty()) return {};
  std::string script;
  script.reserve(size + 8);
  script.push_back('[');
  const std::string packed_name = quoted_name(kPackedStreamEvent);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i > 0) script.push_back(',');
    script.push_back('[');
    if (slots[i].event != nullptr) {
      const OutgoingEvent& event = *slots[i].event;
      script.append(quoted_name(event.name));
      script.push_back(',');
      // An empty payload becomes null so that the pair keeps its second element.
      script.append(event.payload_json.empty() ? std::string_view("null") : event.payload_json);
    } else {
      script.append(packed_name);
      script.push_back(',');
      records[slots[i].record].append_to(script);
    }
    script.push_back(']');
  }
  script.push_back(']');
  return script;
}

}  // namespace shell
