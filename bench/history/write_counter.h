// Bytes SQLite writes, by file: a VFS over the default one that counts what each xWrite hands
// down, for the database file and for its WAL. Installed as the default VFS, so every connection
// the history opens afterwards is counted.
#pragma once

#include <cstdint>

namespace bench_history {

struct SqliteWrites {
  std::int64_t database = 0;  // the main database file (a checkpoint copies the WAL here)
  std::int64_t wal = 0;       // the WAL file (every committed page, with its frame header)
  std::int64_t other = 0;     // journals, temporary files
};

// Installs the counting VFS as the default (once); later calls do nothing.
void install_write_counter();
// What has been written since the counter was installed.
SqliteWrites sqlite_writes();

inline SqliteWrites operator-(const SqliteWrites& a, const SqliteWrites& b) {
  return {a.database - b.database, a.wal - b.wal, a.other - b.other};
}

}  // namespace bench_history
