// The history's tables, versioned by `PRAGMA user_version`: each step moves a database one
// version forward inside the caller's transaction, so a start never leaves it half-migrated.
#pragma once

#include <cstdint>

#include "sqlite.h"

namespace history {

// The version this program writes.
inline constexpr std::int64_t kSchemaVersion = 3;

common::Result<std::int64_t> schema_version(Connection& connection);

// Moves the database from its version up to `target` (default: kSchemaVersion), one step at a
// time, in one transaction. A database newer than this program is left alone (the caller opens
// it read-only).
common::Status migrate(Connection& connection, std::int64_t target = kSchemaVersion);

}  // namespace history
