/*
 * Puts a counting layer between SQLite and the VFS that was the default at install time. Opening a
 * file builds a small wrapper and, right behind it, the underlying VFS's own file object; the
 * calls SQLite then makes on the wrapper are forwarded to that object. Only writes do more: they
 * add their size to one of three process-wide totals, chosen by the kind recorded at open.
 * Installing must come before the connections that are to be counted, and a caller measures a span
 * of work by subtracting two readings.
 */
#include "write_counter.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace bench_history {
namespace {

enum class Kind { Database, Wal, Other };

// Running totals that are not reset between readings. They are atomic because connections on
// different threads may write at the same time.
std::atomic<std::int64_t> database_bytes{0};
std::atomic<std::int64_t> wal_bytes{0};
std::atomic<std::int64_t> other_bytes{0};

// The VFS that does the real work. It is null until installation, so it also serves as the
// "already installed" mark. SQLite keeps pointers to the two structs below, which is why they have
// static lifetime.
sqlite3_vfs* below = nullptr;
sqlite3_vfs counting{};
sqlite3_io_methods methods{};

// The real file follows this header in the memory SQLite gives xOpen.
struct CountedFile {
  // Must stay the first member: SQLite holds only a sqlite3_file pointer, and counted() casts that
  // same address back to the wrapper.
  sqlite3_file base;
  Kind kind;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

CountedFile* counted(sqlite3_file* file) { return reinterpret_cast<CountedFile*>(file); }
sqlite3_file* real(sqlite3_file* file) { return counted(file)->real(); }

// The inner file has no methods when its open failed before setting them, and then there is
// nothing to close.
int file_close(sqlite3_file* file) {
  sqlite3_file* inner = real(file);
  return inner->pMethods != nullptr ? inner->pMethods->xClose(inner) : SQLITE_OK;
}
int file_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return real(file)->pMethods->xRead(real(file), out, amount, offset);
}
int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  // The requested amount is added before the write is forwarded and whatever its result. Two
  // 4096-byte writes to the WAL add 8192 to wal_bytes, even if both hit the same offset.
  switch (counted(file)->kind) {
    case Kind::Database:
      database_bytes += amount;
      break;
    case Kind::Wal:
      wal_bytes += amount;
      break;
    case Kind::Other:
      other_bytes += amount;
      break;
  }
  return real(file)->pMethods->xWrite(real(file), data, amount, offset);
}
int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  return real(file)->pMethods->xTruncate(real(file), size);
}
int file_sync(sqlite3_file* file, int flags) {
  return real(file)->pMethods->xSync(real(file), flags);
}
int file_size(sqlite3_file* file, sqlite3_int64* size) {
  return real(file)->pMethods->xFileSize(real(file), size);
}
int file_lock(sqlite3_file* file, int level) {
  return real(file)->pMethods->xLock(real(file), level);
}
int file_unlock(sqlite3_file* file, int level) {
  return real(file)->pMethods->xUnlock(real(file), level);
}
int file_check_reserved(sqlite3_file* file, int* out) {
  return real(file)->pMethods->xCheckReservedLock(real(file), out);
}
int file_control(sqlite3_file* file, int op, void* arg) {
  return real(file)->pMethods->xFileControl(real(file), op, arg);
}
int file_sector_size(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
int file_device(sqlite3_file* file) {
  return real(file)->pMethods->xDeviceCharacteristics(real(file));
}
int file_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
}
int file_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}
void file_shm_barrier(sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); }
int file_shm_unmap(sqlite3_file* file, int remove) {
  return real(file)->pMethods->xShmUnmap(real(file), remove);
}
int file_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return real(file)->pMethods->xFetch(real(file), offset, amount, out);
}
int file_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return real(file)->pMethods->xUnfetch(real(file), offset, page);
}

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  CountedFile* mine = counted(file);
  // The kind comes from the open flags, not from the file name, and stays fixed until the file is
  // closed.
  mine->kind = (flags & SQLITE_OPEN_MAIN_DB) ? Kind::Database
               : (flags & SQLITE_OPEN_WAL)   ? Kind::Wal
                                             : Kind::Other;
  sqlite3_file* inner = mine->real();
  // Clearing the inner object first makes a null pMethods after xOpen a reliable sign that the
  // open never got far enough to need closing.
  std::memset(inner, 0, static_cast<std::size_t>(below->szOsFile));
  const int code = below->xOpen(below, name, inner, flags, out_flags);
  // SQLite calls xClose even after a failed open if pMethods is set, so the wrapper mirrors the
  // inner file's state instead of looking at the return code.
  mine->base.pMethods = inner->pMethods != nullptr ? &methods : nullptr;
  return code;
}

}  // namespace

void install_write_counter() {
  // Without this check a second call would find the counting VFS as the default and wrap it around
  // itself, so opening a file would recurse without end.
  if (below != nullptr) return;
  below = sqlite3_vfs_find(nullptr);
  // Version 3 of the method table tells SQLite that the shared-memory and fetch entries are filled
  // in.
  methods = sqlite3_io_methods{3,
                               file_close,
                               file_read,
                               file_write,
                               file_truncate,
                               file_sync,
                               file_size,
                               file_lock,
                               file_unlock,
                               file_check_reserved,
                               file_control,
                               file_sector_size,
                               file_device,
                               file_shm_map,
                               file_shm_lock,
                               file_shm_barrier,
                               file_shm_unmap,
                               file_fetch,
                               file_unfetch};
  // Copying keeps every other entry, such as delete and access, pointing at the underlying
  // implementation along with its application data. Only the fields set below differ.
  counting = *below;
  counting.zName = "velmora-bench-counting";
  // SQLite allocates this many bytes per file, so it has to cover both objects. With a 16-byte
  // wrapper and a 120-byte inner file it is 136, and real() points at byte 16.
  counting.szOsFile = static_cast<int>(sizeof(CountedFile)) + below->szOsFile;
  counting.xOpen = vfs_open;
  counting.pNext = nullptr;
  sqlite3_vfs_register(&counting, 1);
}

// The three totals are loaded one after another, so a write running meanwhile may show in one and
// not in another.
SqliteWrites sqlite_writes() {
  return {database_bytes.load(), wal_bytes.load(), other_bytes.load()};
}

}  // namespace bench_history
