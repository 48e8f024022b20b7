#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store_error.h"
#include "store_files.h"
#include "store_key.h"

namespace storage {

// Writes the stores on its own thread, so no caller (the GTK main thread above all) ever
// waits for the disk. Only the newest pending text per key is kept: a page that saves on
// every streamed piece causes one write at a time per key, each with everything so far.
class StoreWriter {
 public:
  // Called on the writer thread once the write that carries this text (or a newer one of the
  // same key, which replaced it before it was written) has finished. Must not call flush().
  using DoneCallback = std::function<void(const WriteResult&)>;
  using SharedText = std::shared_ptr<const std::string>;

  // The newest text of each store: submitted (written or still pending) or, before any
  // submit, what start-up read. Null: no store yet.
  struct Snapshot {
    std::array<SharedText, 2> texts;
    const SharedText& at(StoreKey key) const { return texts[static_cast<std::size_t>(key)]; }
  };

  enum class FlushStatus {
    Written,   // everything submitted before the call is on disk
    Failed,    // every write finished, but the newest write of a store failed
    TimedOut,  // writes still running when the time was up
  };

  // `initial` is what files->load() returned; its texts become the first snapshot.
  explicit StoreWriter(std::shared_ptr<StoreFiles> files, LoadedStores initial = {});
  // Writes everything still pending, then stops the thread.
  ~StoreWriter();

  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // Queues `text` for `key` and returns at once. Any thread.
  void submit(StoreKey key, std::string text, DoneCallback done = {});

  // Blocks until every text submitted before this call is written (or failed), or `timeout`
  // passes. Returns TimedOut at once when called on the writer thread.
  FlushStatus flush(std::chrono::milliseconds timeout);

  Snapshot snapshot() const;

  // Writes done so far (each may have carried many coalesced submits).
  std::uint64_t writes_performed() const noexcept { return writes_performed_.load(); }

 private:
  struct KeyState {
    SharedText latest;                  // newest text known, for snapshot()
    SharedText pending;                 // waiting for the writer; null when nothing waits
    std::vector<DoneCallback> waiters;  // callers to tell when `pending` is written
    std::uint64_t pending_order = 0;    // when `pending` became non-empty, for fairness
    std::uint64_t submitted = 0;        // submits so far
    std::uint64_t completed = 0;        // submits covered by finished writes
    bool last_write_ok = true;
  };

  void run();
  KeyState& state(StoreKey key) { return keys_[static_cast<std::size_t>(key)]; }

  std::shared_ptr<StoreFiles> files_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  std::array<KeyState, 2> keys_;
  std::vector<SharedText> to_release_;  // replaced texts, freed on the writer thread
  std::uint64_t order_ = 0;
  bool stopping_ = false;
  std::atomic<std::uint64_t> writes_performed_{0};
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace storage
