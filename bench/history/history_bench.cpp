// Figures of the history database, each against a baseline measured in the same run:
// - import and check of a 2,000-round store file (baseline: parsing the same text as JSON);
// - the boot data with 20,000 rounds over 200 sessions (baseline: an empty history);
// - search over those 20,000 rounds, p50 and p95 (baseline: the same queries over 200 rounds);
// - bytes the process writes while 8 answers stream, over the bytes of text received, streamed
//   text in the text log (as built) against streamed text written into the answer's row each
//   batch (the baseline), for a few checkpoint policies;
// - where a streamed round's bytes go, file by file (text log, WAL and the index segments in it,
//   database): 8 answers into the 20,000-round history, rounds one after the other on one store,
//   while the 8 stream and for the whole round with its ends, the idle index merges and the
//   checkpoint; baseline: the bytes of text received in the same rounds.
// Run by `make bench`; nothing here asserts a figure. BENCH_HISTORY_PARTS picks parts
// (import,boot,wal,rounds,stream), BENCH_HISTORY_ROUNDS the rounds per round figure (32),
// BENCH_HISTORY_RATES its token rates ("5 15 50 200"), BENCH_HISTORY_SQL runs SQL on each round
// figure's store before its rounds (to compare settings, e.g. "PRAGMA secure_delete = ON").
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "history/history_store.h"
#include "write_counter.h"

namespace {

namespace fs = std::filesystem;
using history::Json;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The value of a result a figure depends on; a failure ends the run with its text, since a
// figure over a step that failed would mean nothing.
template <typename T>
T must(common::Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "history bench: %s\n", result.error().c_str());
    std::exit(1);
  }
  return std::move(result.value());
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Bytes this process has handed to write()/pwrite() so far (the page cache's view, whatever
// the file system).
long long bytes_written() {
  std::ifstream file("/proc/self/io");
  std::string key;
  long long value = 0;
  while (file >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

// Chinese and Latin text of `characters` characters, different per seed.
std::string sample_text(std::mt19937& random, std::size_t characters) {
  static const std::vector<std::string> words = {
      "量子",  "纠缠",    "模型",   "回答", "速度", "测试", "数据", "分析", "问题", "结果",
      "token", "latency", "stream", "the",  "and",  "GPU",  "，",   "。",   " ",    "\n"};
  std::string out;
  std::size_t count = 0;
  while (count < characters) {
    const std::string& word = words[random() % words.size()];
    out += word;
    count += history::utf16_length(word);
  }
  return out;
}

Json session_envelope(std::mt19937& random, int sessions, int rounds, int answers,
                      std::size_t answer_length, int first_session) {
  Json list = Json::array();
  for (int s = 0; s < sessions; ++s) {
    const std::string sid = std::string("s").append(std::to_string(first_session + s));
    Json session = {{"id", sid},
                    {"title", std::string("会话 ").append(sid)},
                    {"createdAt", 1700000000000 + s},
                    {"updatedAt", 1700000000000 + s},
                    {"rounds", Json::array()}};
    for (int r = 0; r < rounds; ++r) {
      Json round = {{"id", std::string(sid).append("-r").append(std::to_string(r))},
                    {"userMessage", sample_text(random, 40)},
                    {"timestamp", 1700000000000 + r},
                    {"responses", Json::array()}};
      for (int a = 0; a < answers; ++a) {
        Json dots = Json::array();
        for (int d = 0; d < 60; ++d) dots.push_back(Json{{"color", d % 7 ? "#4ade80" : "#facc15"}});
        round["responses"].push_back(Json{{"llmId", std::string("m").append(std::to_string(a))},
                                          {"content", sample_text(random, answer_length)},
                                          {"status", "done"},
                                          {"ttft", 200 + a},
                                          {"totalTime", 3000},
                                          {"totalTokens", 300},
                                          {"avgTps", 90},
                                          {"currentTps", 95},
                                          {"speedDots", dots},
                                          {"tokenBuffer", 0},
                                          {"decodeTps", 101.5}});
      }
      session["rounds"].push_back(std::move(round));
    }
    list.push_back(std::move(session));
  }
  return Json{{"state", {{"sessions", list}, {"currentSessionId", "s0"}}}, {"version", 0}};
}

struct Folder {
  fs::path path;
  explicit Folder(const std::string& name) {
    path = fs::temp_directory_path() /
           ("velmora-history-bench-" + name + std::string("-").append(std::to_string(::getpid())));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
};

std::unique_ptr<history::HistoryStore> open_in(
    const fs::path& folder, int checkpoint_pages = 1000,
    history::LogFraming framing = history::LogFraming::Compact) {
  history::StoreOptions options;
  options.folder = folder;
  options.checkpoint_pages = checkpoint_pages;
  options.log_framing = framing;
  history::OpenReport report;
  return std::move(history::HistoryStore::open(options, report).value());
}

void import_figure() {
  std::mt19937 random(7);
  const std::string text = session_envelope(random, 20, 100, 4, 600, 0).dump();
  auto start = Clock::now();
  const Json parsed = Json::parse(text);
  const double parse_ms = ms_since(start);
  Folder folder("import");
  auto store = open_in(folder.path);
  start = Clock::now();
  const history::ImportCounts counts = store->import_text(text).value();
  const double import_ms = ms_since(start);
  std::printf(
      "import+check of %lld rounds (%.1f MB): %.0f ms = %.1f x parsing the JSON (%.0f ms)\n",
      static_cast<long long>(counts.rounds), text.size() / 1e6, import_ms, import_ms / parse_ms,
      parse_ms);
}

// A history of 200 sessions x 100 rounds, filled a session at a time.
void fill(history::HistoryStore& store, int sessions, int rounds) {
  std::mt19937 random(11);
  for (int s = 0; s < sessions; ++s) {
    must(store.import_text(session_envelope(random, 1, rounds, 4, 500, s).dump()));
  }
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

std::vector<double> search_times(history::HistoryStore& store) {
  const std::vector<std::string> queries = {"量子纠缠", "纠缠",       "latency",    "模型回答",
                                            "GPU",      "不存在的词", "stream the", "速度测试"};
  std::vector<double> times;
  for (int pass = 0; pass < 5; ++pass) {
    for (const std::string& query : queries) {
      const auto start = Clock::now();
      must(store.search(query, 50));
      times.push_back(ms_since(start));
    }
  }
  return times;
}

// The mean time of `runs` runs of `work`, in milliseconds.
double mean_ms(int runs, const std::function<void()>& work) {
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) work();
  return ms_since(start) / runs;
}

void boot_and_search_figures(const fs::path& big_folder) {
  Folder empty("empty");
  auto empty_store = open_in(empty.path);
  const double empty_ms = mean_ms(20, [&empty_store] { must(empty_store->boot_history_json()); });

  auto store = open_in(big_folder);
  must(store->apply(Json::array({Json{{"op", "setCurrentSession"}, {"sessionId", "s0"}}})));
  std::size_t size = 0;
  const double big_ms =
      mean_ms(20, [&store, &size] { size = must(store->boot_history_json()).size(); });
  std::printf(
      "boot history, 20,000 rounds / 200 sessions: %.2f ms (%zu bytes) = %.1f x empty "
      "(%.3f ms)\n",
      big_ms, size, big_ms / std::max(empty_ms, 0.001), empty_ms);

  Folder small("small");
  auto small_store = open_in(small.path);
  fill(*small_store, 2, 100);
  const std::vector<double> base = search_times(*small_store);
  const std::vector<double> times = search_times(*store);
  std::printf(
      "search over 20,000 rounds: p50 %.2f ms, p95 %.2f ms (over 200 rounds: p50 %.2f, "
      "p95 %.2f ms; p95 ratio %.1f x)\n",
      percentile(times, 0.5), percentile(times, 0.95), percentile(base, 0.5),
      percentile(base, 0.95), percentile(times, 0.95) / percentile(base, 0.95));
}

// 8 answers stream into a new round of the big history for `seconds` of stream time, a batch
// every 300 ms, `tokens_per_second` each (a token ~ one character here); then all close.
// Baseline: the same batches with each answer's new text appended as a row of a pieces table in
// the database (one transaction per batch), folded into the answer at its end.
struct StreamFigures {
  double streaming_ratio;  // while streaming
  double close_ratio;      // the batch closing the 8 answers (fold, index)
  double merge_ratio;      // the search index merges the idle writer runs after it
  double whole_ratio;      // all of it, with the checkpoint at the end
};

int next_round = 0;

// A round whose answers m0…m7 are all still pending, as a send leaves it; each answer also
// carries `fields` (figures a page sends with its first write).
Json eight_pending_answers(const std::string& round_id, const std::string& question,
                           const Json& fields = Json::object()) {
  Json round = {
      {"id", round_id}, {"userMessage", question}, {"timestamp", 1}, {"responses", Json::array()}};
  for (int m = 0; m < 8; ++m) {
    Json response = {{"llmId", std::string("m").append(std::to_string(m))},
                     {"content", ""},
                     {"status", "pending"},
                     {"dotRuns", Json::array()}};
    response.update(fields);
    round["responses"].push_back(std::move(response));
  }
  return round;
}

void add_round(history::HistoryStore& store, const std::string& session, const Json& round) {
  must(store.apply(Json::array(
      {Json{{"op", "addRound"}, {"sessionId", session}, {"round", round}, {"updatedAt", 2}}})));
}

// A new round of `session` whose answers m0…m7 are all still pending, as a send leaves it.
void add_eight_pending_answers(history::HistoryStore& store, const std::string& session,
                               const std::string& round_id) {
  add_round(store, session, eight_pending_answers(round_id, "八个模型同时回答"));
}

StreamFigures stream_figure(const fs::path& folder, bool pieces_table, int checkpoint_pages,
                            int tokens_per_second, int seconds) {
  auto store = open_in(folder, checkpoint_pages);
  history::Connection& db = *store->connection();
  must(db.exec(
      "CREATE TABLE IF NOT EXISTS bench_pieces (id INTEGER PRIMARY KEY, response_id INTEGER, "
      "at INTEGER, text TEXT, figures TEXT)"));
  std::mt19937 random(3);
  const std::string round_id = std::string("bench-").append(std::to_string(next_round++));
  add_eight_pending_answers(*store, "s0", round_id);
  std::vector<std::string> texts(8);
  long long received = 0;
  const long long before = bytes_written();
  const int batches = seconds * 1000 / 300;
  const std::size_t per_batch = static_cast<std::size_t>(tokens_per_second) * 3 / 10;
  for (int b = 0; b < batches; ++b) {
    Json ops = Json::array();
    std::vector<std::string> pieces;
    for (int m = 0; m < 8; ++m) {
      const std::string piece = sample_text(random, per_batch);
      const std::uint64_t at = history::utf16_length(texts[m]);
      texts[m] += piece;
      received += static_cast<long long>(piece.size());
      pieces.push_back(piece);
      ops.push_back(Json{{"op", "appendText"},
                         {"sessionId", "s0"},
                         {"roundId", round_id},
                         {"llmId", std::string("m").append(std::to_string(m))},
                         {"content", piece},
                         {"at", {{"content", at}}},
                         {"dotRuns", Json::array({Json::array({"#4ade80", 1})})},
                         {"currentTps", 50},
                         {"totalTokens", texts[m].size() / 3}});
    }
    if (pieces_table) {
      history::Transaction transaction = std::move(history::Transaction::begin(db).value());
      for (int m = 0; m < 8; ++m) {
        history::Statement insert = db.prepare(
            "INSERT INTO bench_pieces (response_id, at, text, figures) VALUES (?, ?, ?, ?)");
        insert.bind(1, m).bind(2, static_cast<std::int64_t>(texts[m].size() - pieces[m].size()));
        insert.bind(3, pieces[m])
            .bind(4, std::string(R"({"currentTps":50,"totalTokens":120,"dots":[["#4ade80",1]]})"));
        must(insert.run());
      }
      must(transaction.commit());
    } else {
      must(store->apply(ops));
    }
  }
  const long long streaming = bytes_written() - before;
  Json closing = Json::array();
  for (int m = 0; m < 8; ++m) {
    Json finalize = {
        {"op", "finalizeResponse"},    {"sessionId", "s0"},
        {"roundId", round_id},         {"llmId", std::string("m").append(std::to_string(m))},
        {"totalTime", seconds * 1000}, {"avgTps", tokens_per_second}};
    if (pieces_table) finalize["fields"] = {{"content", texts[m]}};
    closing.push_back(std::move(finalize));
  }
  must(store->apply(closing));
  if (pieces_table) must(db.exec("DELETE FROM bench_pieces"));
  const long long closed = bytes_written() - before;
  while (store->merge_index_step().value()) {
  }
  const long long merged = bytes_written() - before;
  store.reset();  // the last connection's close checkpoints what is left
  const long long whole = bytes_written() - before;
  const auto ratio = [received](long long bytes) { return static_cast<double>(bytes) / received; };
  return {ratio(streaming), ratio(closed - streaming), ratio(merged - closed), ratio(whole)};
}

long long file_size_or_zero(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<long long>(size);
}

// What a check of the database's pages costs at open: `PRAGMA quick_check` over the 20,000-round
// history and over an empty one, against opening the store and reading its boot data.
void integrity_figure(const fs::path& big_folder) {
  const auto best_of_three = [](const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
      const auto start = Clock::now();
      work();
      best = std::min(best, ms_since(start));
    }
    return best;
  };
  const auto check_ms = [&best_of_three](const fs::path& folder, const char* sql) {
    auto db = std::move(history::Connection::open(folder / history::kDatabaseName,
                                                  history::Connection::Mode::ReadWrite)
                            .value());
    return best_of_three([&db, sql] { must(db->exec(sql)); });
  };
  Folder empty("integrity-empty");
  open_in(empty.path);
  const double open_ms =
      best_of_three([&big_folder] { must(open_in(big_folder)->boot_history_json()); });
  const double quick_ms = check_ms(big_folder, "PRAGMA quick_check");
  const double quick_one_ms = check_ms(big_folder, "PRAGMA quick_check(1)");
  const double empty_ms = check_ms(empty.path, "PRAGMA quick_check");
  std::printf(
      "quick_check of 20,000 rounds (%.0f MB): %.0f ms, quick_check(1) %.0f ms, empty history "
      "%.2f ms; open + boot data without it %.1f ms (check = %.1f x the open)\n",
      file_size_or_zero(big_folder / history::kDatabaseName) / 1e6, quick_ms, quick_one_ms,
      empty_ms, open_ms, quick_ms / open_ms);
}

// The WAL over a working session: one writer open for `rounds` rounds of 8 answers x 50 t/s for
// 30 s, each round followed by the idle writer's index merges and, when `idle_checkpoint`, by
// its checkpoint; the WAL file's size after each round (largest and last) and the bytes
// written / text received, before the close and with it.
void wal_figure(const fs::path& big_folder, bool idle_checkpoint, int rounds) {
  // Each policy on its own copy of the same history: the index merges a round runs into depend
  // on what came before.
  Folder copy(idle_checkpoint ? "wal-idle" : "wal-plain");
  const fs::path folder = copy.path;
  fs::copy_file(big_folder / history::kDatabaseName, folder / history::kDatabaseName);
  auto store = open_in(folder);
  const fs::path wal = folder / (std::string(history::kDatabaseName) + "-wal");
  std::mt19937 random(5);
  long long received = 0;
  long long largest = 0;
  long long last = 0;
  const long long before = bytes_written();
  for (int r = 0; r < rounds; ++r) {
    const std::string round_id = std::string("wal-").append(std::to_string(next_round++));
    add_eight_pending_answers(*store, "s1", round_id);
    std::vector<std::uint64_t> at(8);
    for (int b = 0; b < 100; ++b) {
      Json ops = Json::array();
      for (int m = 0; m < 8; ++m) {
        const std::string piece = sample_text(random, 15);
        received += static_cast<long long>(piece.size());
        ops.push_back(Json{{"op", "appendText"},
                           {"sessionId", "s1"},
                           {"roundId", round_id},
                           {"llmId", std::string("m").append(std::to_string(m))},
                           {"content", piece},
                           {"at", {{"content", at[m]}}},
                           {"currentTps", 50},
                           {"totalTokens", b}});
        at[m] += history::utf16_length(piece);
      }
      must(store->apply(ops));
    }
    Json closing = Json::array();
    for (int m = 0; m < 8; ++m) {
      closing.push_back(Json{{"op", "finalizeResponse"},
                             {"sessionId", "s1"},
                             {"roundId", round_id},
                             {"llmId", std::string("m").append(std::to_string(m))},
                             {"totalTime", 30000},
                             {"avgTps", 50}});
    }
    must(store->apply(closing));
    while (store->merge_index_step().value()) {
    }
    if (idle_checkpoint) store->checkpoint();
    last = file_size_or_zero(wal);
    largest = std::max(largest, last);
  }
  const long long open_bytes = bytes_written() - before;
  store.reset();
  const long long closed_bytes = bytes_written() - before;
  std::printf(
      "WAL over %d rounds of 8 x 50 t/s, %s: largest %.2f MB, after the last round %.2f MB; "
      "bytes written / text received %.2f x before the close, %.2f x with it\n",
      rounds, idle_checkpoint ? "idle checkpoint" : "no idle checkpoint", largest / 1e6, last / 1e6,
      static_cast<double>(open_bytes) / received, static_cast<double>(closed_bytes) / received);
}

// Logical bytes of the search indexes' segments (their blocks), both indexes.
long long index_bytes(history::Connection& db) {
  long long total = 0;
  for (const char* sql : {"SELECT coalesce(sum(length(block)), 0) FROM answer_index_data",
                          "SELECT coalesce(sum(length(block)), 0) FROM question_index_data"}) {
    history::Statement select = db.prepare(sql);
    if (select.step().value()) total += select.integer(0);
  }
  return total;
}

// What one phase wrote, file by file.
struct PhaseBytes {
  long long log = 0;    // the text log (its size grows by each record; nothing else writes it)
  long long wal = 0;    // the WAL (pages with their frame headers)
  long long db = 0;     // the database file (checkpoints)
  long long other = 0;  // everything else the process wrote (/proc/self/io minus the above)
  long long index = 0;  // of the WAL's pages: how much the search index's segments grew
  long long total() const { return log + wal + db + other; }
  PhaseBytes& operator+=(const PhaseBytes& more) {
    log += more.log;
    wal += more.wal;
    db += more.db;
    other += more.other;
    index += more.index;
    return *this;
  }
};

// Counts what the process writes from construction to take().
class PhaseMeter {
 public:
  PhaseMeter(history::HistoryStore& store, const fs::path& log) : store_(store), log_(log) {
    start();
  }
  PhaseBytes take(bool log_appended_only) {
    PhaseBytes bytes;
    const bench_history::SqliteWrites sqlite = bench_history::sqlite_writes() - sqlite_;
    const long long all = bytes_written() - wchar_;
    bytes.wal = sqlite.wal;
    bytes.db = sqlite.database;
    // The log is only appended to, or emptied at the end of a phase that folds it: its growth is
    // what was written into it.
    if (log_appended_only) bytes.log = file_size_or_zero(log_) - log_size_;
    bytes.other = all - bytes.wal - bytes.db - bytes.log;
    if (bytes.other < 0) bytes.other = 0;
    bytes.index = index_bytes(*store_.connection()) - index_;
    start();
    return bytes;
  }

 private:
  void start() {
    sqlite_ = bench_history::sqlite_writes();
    wchar_ = bytes_written();
    log_size_ = file_size_or_zero(log_);
    index_ = index_bytes(*store_.connection());
  }
  history::HistoryStore& store_;
  fs::path log_;
  bench_history::SqliteWrites sqlite_;
  long long wchar_ = 0;
  long long log_size_ = 0;
  long long index_ = 0;
};

struct RoundBytes {
  long long text = 0;  // bytes of text received (UTF-8)
  PhaseBytes start, streaming, ends, merges, checkpoint;
  PhaseBytes whole() const {
    PhaseBytes sum = start;
    sum += streaming;
    sum += ends;
    sum += merges;
    sum += checkpoint;
    return sum;
  }
};

// One round of 8 answers x `tokens_per_second` for `seconds` into the session "s1" of an open
// store, a batch every 300 ms, as the page sends them (each answer's text and live figures, its
// first figures once, the ends: all in the last batch, or `staggered`, one answer ending per
// batch over the last eight batches, the others' text beside it); then what the idle writer does:
// the index merges, then the checkpoint.
RoundBytes stream_round(history::HistoryStore& store, const fs::path& folder, int tokens_per_second,
                        int seconds, bool staggered, std::mt19937& random) {
  const std::string round_id = std::string("bench-").append(std::to_string(next_round++));
  const Json round = eight_pending_answers(round_id, "八个模型同时回答，比较它们的速度",
                                           {{"ttft", 0},
                                            {"totalTime", 0},
                                            {"totalTokens", 0},
                                            {"avgTps", 0},
                                            {"currentTps", 0},
                                            {"tokenBuffer", 0}});
  RoundBytes out;
  PhaseMeter meter(store, folder / history::kTextLogName);
  // The question and the empty answers (and their index entries) are part of the round.
  add_round(store, "s1", round);
  out.start = meter.take(false);
  const int batches = seconds * 1000 / 300;
  const std::size_t per_batch = static_cast<std::size_t>(tokens_per_second) * 3 / 10;
  std::vector<std::uint64_t> at(8);
  std::vector<bool> ended(8);
  const auto llm = [](int m) { return std::string("m").append(std::to_string(m)); };
  const auto end_op = [&](int m) {
    return Json{{"op", "finalizeResponse"},
                {"sessionId", "s1"},
                {"roundId", round_id},
                {"llmId", llm(m)},
                {"totalTime", seconds * 1000},
                {"avgTps", tokens_per_second},
                {"fields", {{"totalTokens", at[m] / 2}, {"outputTokens", at[m] / 2}}}};
  };
  for (int b = 0; b < batches; ++b) {
    Json ops = Json::array();
    const int ending = staggered ? b - (batches - 8) : -1;
    for (int m = 0; m < 8; ++m) {
      if (ended[m]) continue;
      const std::string piece = sample_text(random, per_batch);
      out.text += static_cast<long long>(piece.size());
      ops.push_back(Json{{"op", "appendText"},
                         {"sessionId", "s1"},
                         {"roundId", round_id},
                         {"llmId", llm(m)},
                         {"content", piece},
                         {"at", {{"content", at[m]}}},
                         {"dotRuns", Json::array({Json::array({"#4ade80", 1})})},
                         {"currentTps", tokens_per_second},
                         {"totalTokens", at[m] / 2},
                         {"decodeTps", tokens_per_second + 0.5}});
      at[m] += history::utf16_length(piece);
      // The first figures, as the page sends them: the head's time with the status, the first
      // token's, the first answer text's, each in the batch after it came.
      Json fields;
      if (b == 0) fields = {{"status", "streaming"}, {"headTime", 120 + m}};
      if (b == 1) fields = {{"ttft", 200 + m}};
      if (b == 2) fields = {{"answerTtft", 260 + m}};
      if (!fields.is_null()) {
        ops.push_back(Json{{"op", "updateResponse"},
                           {"sessionId", "s1"},
                           {"roundId", round_id},
                           {"llmId", llm(m)},
                           {"fields", fields}});
      }
      if (m == ending) {
        ops.push_back(end_op(m));
        ended[m] = true;
      }
    }
    must(store.apply(ops));
    // The streaming phase ends with the first answer's end: from there on the ends are counted.
    if (!staggered && b + 1 == batches) out.streaming = meter.take(true);
    if (staggered && b + 1 == batches - 8) out.streaming = meter.take(true);
  }
  if (!staggered) {
    Json ends = Json::array();
    for (int m = 0; m < 8; ++m) ends.push_back(end_op(m));
    must(store.apply(ends));
  }
  out.ends = meter.take(false);
  while (store.merge_index_step().value()) {
  }
  out.merges = meter.take(false);
  store.checkpoint();
  out.checkpoint = meter.take(false);
  return out;
}

void print_phase(const char* name, const PhaseBytes& bytes, long long text) {
  const auto x = [text](long long value) { return static_cast<double>(value) / text; };
  std::printf(
      "  %-12s %6.2f x  (text log %.2f, WAL %.2f [index segments %.2f], database %.2f, other "
      "%.2f)\n",
      name, x(bytes.total()), x(bytes.log), x(bytes.wal), x(bytes.index), x(bytes.db),
      x(bytes.other));
}

// Rounds one after the other on one store, as the writer thread sees them: an answer's end
// indexes its text, and the index's merges come now and then, so the mean over many rounds is
// what a round costs over time (the largest round is printed too).
void round_bytes_figure(const fs::path& big_folder, int tokens_per_second, bool staggered,
                        int rounds, history::LogFraming framing) {
  Folder copy(std::string("rounds-").append(std::to_string(tokens_per_second)));
  fs::copy_file(big_folder / history::kDatabaseName, copy.path / history::kDatabaseName);
  auto store = open_in(copy.path, 1000, framing);
  if (const char* sql = std::getenv("BENCH_HISTORY_SQL")) must(store->connection()->exec(sql));
  std::mt19937 random(9);
  RoundBytes sum;
  double largest = 0;
  std::vector<double> whole_ratios;
  for (int r = 0; r < rounds; ++r) {
    const RoundBytes one =
        stream_round(*store, copy.path, tokens_per_second, 30, staggered, random);
    sum.text += one.text;
    sum.start += one.start;
    sum.streaming += one.streaming;
    sum.ends += one.ends;
    sum.merges += one.merges;
    sum.checkpoint += one.checkpoint;
    largest = std::max(largest, static_cast<double>(one.whole().total()) / one.text);
    whole_ratios.push_back(static_cast<double>(one.whole().total()) / one.text);
  }
  std::printf(
      "8 answers x %d t/s for 30 s into 20,000 rounds, %s, %s text log, %d rounds on one store: "
      "bytes written / text received while the 8 stream %.2f x; whole round (ends, idle merges, "
      "checkpoint) %.2f x (median round %.2f x, largest %.2f x)\n",
      tokens_per_second, staggered ? "ends one per batch" : "ends in one batch",
      framing == history::LogFraming::Compact ? "compact" : "earlier", rounds,
      static_cast<double>(sum.streaming.total()) / sum.text,
      static_cast<double>(sum.whole().total()) / sum.text, percentile(whole_ratios, 0.5), largest);
  print_phase("question", sum.start, sum.text);
  print_phase("streaming", sum.streaming, sum.text);
  print_phase("ends", sum.ends, sum.text);
  print_phase("idle merges", sum.merges, sum.text);
  print_phase("checkpoint", sum.checkpoint, sum.text);
  print_phase("whole round", sum.whole(), sum.text);
}

}  // namespace

int main() {
  bench_history::install_write_counter();
  const char* parts_env = std::getenv("BENCH_HISTORY_PARTS");
  const std::string parts = parts_env != nullptr ? parts_env : "import,boot,wal,rounds,stream";
  const auto part = [&parts](const char* name) { return parts.find(name) != std::string::npos; };
  const char* rounds_env = std::getenv("BENCH_HISTORY_ROUNDS");
  const int figure_rounds = rounds_env != nullptr ? std::max(1, std::atoi(rounds_env)) : 32;
  std::printf("load average: %s\n", load_average().c_str());
  if (part("import")) import_figure();

  Folder big("big");
  {
    auto store = open_in(big.path);
    const auto start = Clock::now();
    fill(*store, 200, 100);
    // What the idle writer does after the imports, so the rounds below start from it.
    while (store->merge_index_step().value()) {
    }
    std::printf("(filled 20,000 rounds in %.1f s)\n", ms_since(start) / 1000);
  }
  if (part("boot")) {
    boot_and_search_figures(big.path);
    integrity_figure(big.path);
  }
  if (part("wal")) {
    for (const bool idle_checkpoint : {false, true}) wal_figure(big.path, idle_checkpoint, 16);
  }
  if (part("rounds")) {
    const char* rates_env = std::getenv("BENCH_HISTORY_RATES");
    std::vector<int> rates;
    std::istringstream rate_list(rates_env != nullptr ? rates_env : "5 15 50 200");
    for (int rate = 0; rate_list >> rate;) rates.push_back(rate);
    // Each rate with the earlier framing of the text log as the baseline, then as built.
    for (const int rate : rates) {
      for (const bool staggered : {false, true}) {
        for (const auto framing : {history::LogFraming::Earlier, history::LogFraming::Compact}) {
          round_bytes_figure(big.path, rate, staggered, figure_rounds, framing);
        }
      }
    }
  }
  if (!part("stream")) {
    std::printf("load average: %s\n", load_average().c_str());
    return 0;
  }
  // Several rounds one after the other: an answer's close indexes its text, and the index's
  // merges come now and then, so one round alone says little about the cost over time.
  constexpr int kRounds = 8;
  for (const int rate : {15, 50, 200}) {
    for (const int checkpoint : {1000, 100}) {
      StreamFigures table{}, log{};
      for (int round = 0; round < kRounds; ++round) {
        const StreamFigures t = stream_figure(big.path, true, checkpoint, rate, 30);
        const StreamFigures l = stream_figure(big.path, false, checkpoint, rate, 30);
        table.streaming_ratio += t.streaming_ratio / kRounds;
        table.close_ratio += t.close_ratio / kRounds;
        table.merge_ratio += t.merge_ratio / kRounds;
        table.whole_ratio += t.whole_ratio / kRounds;
        log.streaming_ratio += l.streaming_ratio / kRounds;
        log.close_ratio += l.close_ratio / kRounds;
        log.merge_ratio += l.merge_ratio / kRounds;
        log.whole_ratio += l.whole_ratio / kRounds;
      }
      std::printf(
          "8 answers x %d t/s for 30 s, checkpoint every %d pages, mean of %d rounds: bytes "
          "written / text received while streaming %.2f x (pieces table in the database: "
          "%.2f x); closing the answers %.2f x (%.2f x); idle index merges %.2f x (%.2f x); "
          "whole round with the last checkpoint %.2f x (%.2f x)\n",
          rate, checkpoint, kRounds, log.streaming_ratio, table.streaming_ratio, log.close_ratio,
          table.close_ratio, log.merge_ratio, table.merge_ratio, log.whole_ratio,
          table.whole_ratio);
    }
  }
  std::printf("load average: %s\n", load_average().c_str());
  return 0;
}
