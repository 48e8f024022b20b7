#include "store_writer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <utility>

namespace storage {

namespace {

constexpr int kWriterNiceness = 10;

// Callbacks come from other parts of the program; one that throws must not end the thread.
void call_safely(const StoreWriter::DoneCallback& done, const WriteResult& result) noexcept {
  try {
    done(result);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "store writer: completion callback failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "store writer: completion callback failed\n");
  }
}

}  // namespace

StoreWriter::StoreWriter(std::shared_ptr<StoreFiles> files, LoadedStores initial)
    : files_(std::move(files)) {
  for (StoreKey key : kAllStoreKeys) {
    if (std::optional<std::string>& text = initial.at(key).text) {
      state(key).latest = std::make_shared<const std::string>(std::move(*text));
    }
  }
  thread_ = std::thread([this] { run(); });
}

StoreWriter::~StoreWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StoreWriter::submit(StoreKey key, std::string text, DoneCallback done) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  {
    std::lock_guard lock(mutex_);
    KeyState& key_state = state(key);
    // Releasing a replaced text of tens of megabytes takes milliseconds; the writer thread
    // does it, not the caller.
    if (SharedText old = std::exchange(key_state.latest, shared))
      to_release_.push_back(std::move(old));
    if (!key_state.pending) key_state.pending_order = ++order_;
    if (SharedText old = std::exchange(key_state.pending, std::move(shared))) {
      to_release_.push_back(std::move(old));
    }
    if (done) key_state.waiters.push_back(std::move(done));
    ++key_state.submitted;
  }
  work_ready_.notify_one();
}

StoreWriter::FlushStatus StoreWriter::flush(std::chrono::milliseconds timeout) {
  if (std::this_thread::get_id() == thread_.get_id()) return FlushStatus::TimedOut;
  std::unique_lock lock(mutex_);
  std::array<std::uint64_t, 2> targets{};
  for (std::size_t i = 0; i < keys_.size(); ++i) targets[i] = keys_[i].submitted;
  const auto all_done = [&] {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i].completed < targets[i]) return false;
    }
    return true;
  };
  if (!work_done_.wait_for(lock, timeout, all_done)) return FlushStatus::TimedOut;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (targets[i] > 0 && !keys_[i].last_write_ok) return FlushStatus::Failed;
  }
  return FlushStatus::Written;
}

StoreWriter::Snapshot StoreWriter::snapshot() const {
  std::lock_guard lock(mutex_);
  Snapshot snap;
  for (std::size_t i = 0; i < keys_.size(); ++i) snap.texts[i] = keys_[i].latest;
  return snap;
}

void StoreWriter::run() {
  // A lower CPU priority for this thread alone (Linux gives each thread its own nice value):
  // waking it must never take the CPU from the thread that submitted, which is the UI's
  // main loop. Measured on a busy two-core machine, waking it at normal priority stalled
  // submit() for up to ~15 ms; at nice 10 for well under 0.1 ms. Failure only costs that.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWriterNiceness);
  std::unique_lock lock(mutex_);
  for (;;) {
    // The key whose pending text has waited longest goes first, so one busy store cannot
    // hold back the other.
    KeyState* next = nullptr;
    StoreKey next_key = StoreKey::Sessions;
    for (StoreKey key : kAllStoreKeys) {
      KeyState& candidate = state(key);
      if (candidate.pending && (next == nullptr || candidate.pending_order < next->pending_order)) {
        next = &candidate;
        next_key = key;
      }
    }
    if (!to_release_.empty()) {
      std::vector<SharedText> released = std::exchange(to_release_, {});
      lock.unlock();
      released.clear();
      lock.lock();
      continue;
    }
    if (next == nullptr) {
      if (stopping_) return;
      work_ready_.wait(lock);
      continue;
    }

    SharedText text = std::exchange(next->pending, nullptr);
    std::vector<DoneCallback> waiters = std::exchange(next->waiters, {});
    const std::uint64_t covered = next->submitted;
    lock.unlock();

    const WriteResult result = files_->write(next_key, *text);
    writes_performed_.fetch_add(1);
    for (const DoneCallback& done : waiters) call_safely(done, result);
    text.reset();
    waiters.clear();

    lock.lock();
    next->completed = covered;
    next->last_write_ok = result.ok();
    work_done_.notify_all();
  }
}

}  // namespace storage
