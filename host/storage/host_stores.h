// The UI's two stores as this process keeps them: the store files of the data folder, the lock
// that makes this process their only writer, and the writer thread. Made once at start-up (the
// load may take a while for a long history, so callers run open() off the GTK main thread);
// every other call may come from any thread.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "common/result.h"
#include "storage/store_lock.h"
#include "storage/store_writer.h"

namespace storage {

class HostStores {
 public:
  using Snapshot = storage::StoreWriter::Snapshot;
  // Told once the write is on disk, or that it failed (with the error text for the page).
  using WriteDone = std::function<void(common::Status written)>;

  // Takes the store lock and reads both stores. Without the lock (another process writes them)
  // the files are only read, never changed, and every write is refused with the reason.
  static std::shared_ptr<HostStores> open(const std::filesystem::path& data_folder);

  ~HostStores();
  HostStores(const HostStores&) = delete;
  HostStores& operator=(const HostStores&) = delete;

  // Whether writes can reach the files; if not, read_only_reason() says why.
  bool writable() const;
  const std::string& read_only_reason() const { return read_only_reason_; }

  // The newest text of each store (null: none yet).
  Snapshot snapshot() const;

  // Where start-up moved each store's damaged file (indexed by StoreKey; empty: nothing moved).
  using KeptAside = std::array<std::optional<std::filesystem::path>, 2>;
  const KeptAside& kept_aside() const { return kept_aside_; }

  // Queues `text` for the store named `key` ("velmora-sessions" or "velmora-config"); `done` is
  // called on the writer thread once it is on disk, or at once when the key is unknown or this
  // process may not write.
  void write(std::string_view key, std::string text, WriteDone done);

  // Waits until everything queued so far is on disk, at most `limit`.
  storage::StoreWriter::FlushStatus flush(std::chrono::milliseconds limit);

  // Writes what is still queued and stops the writer thread; later writes are refused. The
  // completion callbacks of those last writes run before it returns.
  void close();

 private:
  HostStores() = default;

  std::optional<StoreLock> lock_;
  std::string read_only_reason_;
  KeptAside kept_aside_;
  Snapshot read_only_snapshot_;
  mutable std::shared_mutex writer_mutex_;  // shared: using the writer; exclusive: closing it
  std::unique_ptr<storage::StoreWriter> writer_;
};

// Opens the stores on a thread of its own, so the window is built meanwhile.
class HostStoresLoader {
 public:
  // Starts reading; later calls do nothing. Any thread.
  void start(std::filesystem::path data_folder);
  // The stores, once read (waits while the read runs); null when start() was never called, or
  // when opening them failed (the reason went to standard error).
  std::shared_ptr<HostStores> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_future<std::shared_ptr<HostStores>> future_;
};

// The text a write is refused with once the stores are closed (the app is ending).
inline constexpr std::string_view kStoresClosedText = "保存失败：应用正在退出";
// The text a write is refused with when the stores could not be opened at all.
inline constexpr std::string_view kNoStoresText = "保存失败：无法打开存储文件夹";

}  // namespace storage
