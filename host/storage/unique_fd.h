// Kept for code that still names the storage spelling; the owner itself is common::UniqueFd.
#pragma once

#include "common/unique_fd.h"

namespace storage {
using common::UniqueFd;
}  // namespace storage
