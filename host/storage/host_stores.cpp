/*
 * Opens the stores under the folder lock and hands the loaded texts to a StoreWriter, which later
 * writes, flushes and snapshots go through. When another process holds the lock, no writer is
 * made: snapshots come from the texts read at open, and writes are refused with the lock's reason.
 * A null writer_ therefore means read-only or closed, and an empty read_only_reason_ marks the
 * closed case. HostStoresLoader runs the open on a separate thread and shares its one result with
 * its callers.
 */
#include "storage/host_stores.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "common/unique_fd.h"
#include "storage/store_files.h"
#include "storage/store_key.h"
#include "storage/store_text_check.h"

namespace storage {
namespace {

// Reads one store file without changing anything in the folder (another process owns it).
// Null when there is no usable file.
storage::StoreWriter::SharedText read_untouched(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the file name itself is a symbolic link, which then counts
  // as no usable file.
  common::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) return nullptr;
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Returns null instead of the part read so far, so a cut-off text never reaches the snapshot.
    if (got < 0) return nullptr;
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (storage::check_store_text(text) != storage::StoreTextVerdict::Usable) return nullptr;
  return std::make_shared<const std::string>(std::move(text));
}

// load() sets at most one of kept_aside and problem for a store, so each store gives one line here
// or none.
void report_load(const storage::LoadedStores& loaded) {
  for (const storage::StoreKey key : storage::kAllStoreKeys) {
    const storage::LoadedStore& store = loaded.at(key);
    if (store.kept_aside) {
      std::fprintf(stderr, "velmora: the stored %s was damaged; it is kept as %s\n",
                   std::string(storage::key_name(key)).c_str(), store.kept_aside->c_str());
    }
    if (store.problem) {
      std::fprintf(stderr, "velmora: cannot read the stored %s: %s\n",
                   std::string(storage::key_name(key)).c_str(), store.problem->message().c_str());
    }
  }
}

}  // namespace

std::shared_ptr<HostStores> HostStores::open(const std::filesystem::path& data_folder) {
  auto files = std::make_shared<storage::StoreFiles>(data_folder);
  // The constructor is private, so make_shared cannot reach it and the object is made with new.
  std::shared_ptr<HostStores> stores(new HostStores());
  StoreLock lock = StoreLock::acquire(files->store_folder());
  if (lock.state() == StoreLock::State::HeldElsewhere) {
    stores->read_only_reason_ = lock.problem();
    for (const storage::StoreKey key : storage::kAllStoreKeys) {
      // The key's enum value is the array index: Sessions is 0 and Config is 1.
      stores->read_only_snapshot_.texts[static_cast<std::size_t>(key)] =
          read_untouched(files->file_path(key));
    }
    std::fprintf(stderr, "velmora: %s\n", lock.problem().c_str());
    return stores;
  }
  if (lock.state() == StoreLock::State::Unavailable) {
    // Nobody can lock this folder, so nobody else writes it through us either; writes go ahead
    // and report their own errors (an unwritable folder shows the storage warning).
    std::fprintf(stderr, "velmora: %s\n", lock.problem().c_str());
  }
  // The lock must be held before load(), which deletes stale temporary files and renames damaged
  // ones; doing that in a folder another process is writing could remove its work.
  stores->lock_.emplace(std::move(lock));
  storage::LoadedStores loaded = files->load();
  report_load(loaded);
  for (const storage::StoreKey key : storage::kAllStoreKeys) {
    // Copied now because the next step moves `loaded` into the writer.
    stores->kept_aside_[static_cast<std::size_t>(key)] = loaded.at(key).kept_aside;
  }
  stores->writer_ = std::make_unique<storage::StoreWriter>(std::move(files), std::move(loaded));
  return stores;
}

// close() ends the writer in the destructor body, before any member is destroyed, so lock_ is
// still held while the last queued texts are written.
HostStores::~HostStores() { close(); }

bool HostStores::writable() const {
  std::shared_lock lock(writer_mutex_);
  return writer_ != nullptr;
}

HostStores::Snapshot HostStores::snapshot() const {
  std::shared_lock lock(writer_mutex_);
  return writer_ ? writer_->snapshot() : read_only_snapshot_;
}

void HostStores::write(std::string_view key, std::string text, WriteDone done) {
  const std::optional<storage::StoreKey> store = storage::parse_store_key(key);
  if (!store) return done(common::Status::failure(storage::unknown_key_text(key)));
  std::shared_lock lock(writer_mutex_);
  if (!writer_) {
    // Unlocks before calling `done`, so a callback that calls back into this object does not meet
    // a mutex its own thread already holds. read_only_reason_ needs no lock: it is set only in
    // open(), before the object is handed out.
    lock.unlock();
    return done(common::Status::failure(read_only_reason_.empty() ? std::string(kStoresClosedText)
                                                                  : read_only_reason_));
  }
  // The shared lock is held across submit(), so close() cannot take the writer away in the middle
  // of the call.
  writer_->submit(*store, std::move(text), [done = std::move(done)](const storage::WriteResult& r) {
    if (r.ok()) {
      done(common::Done{});
    } else {
      done(common::Status::failure(r.error->message()));
    }
  });
}

storage::StoreWriter::FlushStatus HostStores::flush(std::chrono::milliseconds limit) {
  std::shared_lock lock(writer_mutex_);
  if (!writer_) return storage::StoreWriter::FlushStatus::Written;
  return writer_->flush(limit);
}

void HostStores::close() {
  std::unique_ptr<storage::StoreWriter> writer;
  {
    // The exclusive lock waits for calls still using the writer. The snapshot is saved first, so
    // snapshot() keeps answering with the last texts after closing. A second close() finds no
    // writer and leaves that snapshot as it is.
    std::unique_lock lock(writer_mutex_);
    if (writer_) read_only_snapshot_ = writer_->snapshot();
    writer = std::move(writer_);
  }
  // Runs outside the lock because the callbacks may call snapshot() or write(), which take the
  // same mutex; under the exclusive lock they would wait forever.
  writer.reset();  // writes what is queued; its callbacks run now
}

void HostStoresLoader::start(std::filesystem::path data_folder) {
  std::lock_guard lock(mutex_);
  if (future_.valid()) return;
  // The future is shared so that get() can be called many times. The last future of a std::async
  // task waits for the task when destroyed, so destroying the loader early can block until the
  // load ends.
  future_ =
      std::async(std::launch::async,
                 [folder = std::move(data_folder)]() -> std::shared_ptr<HostStores> {
                   // An exception left in the future would be thrown again at each get(); caught
                   // here, it becomes a null result.
                   try {
                     return HostStores::open(folder);
                   } catch (const std::exception& error) {
                     std::fprintf(stderr, "velmora: cannot open the stores: %s\n", error.what());
                     return nullptr;
                   }
                 })
          .share();
}

std::shared_ptr<HostStores> HostStoresLoader::get() const {
  std::shared_future<std::shared_ptr<HostStores>> future;
  {
    // Only the future is copied under the mutex. Waiting for the load happens outside it, so
    // start() and other get() calls are not held up by this one.
    std::lock_guard lock(mutex_);
    future = future_;
  }
  return future.valid() ? future.get() : nullptr;
}

}  // namespace storage
