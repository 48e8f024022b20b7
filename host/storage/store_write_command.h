// The host command "store_write" (`key`, `value`): the page hands over the newest envelope text of
// one of its two stores; the answer comes once that text is on disk.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/command.h"
#include "storage/host_stores.h"

namespace storage {

inline constexpr std::string_view kStoreWrite = "store_write";
// The answer to a value that is not a store envelope (a JSON object); nothing is written.
inline constexpr std::string_view kNotAnEnvelopeText =
    "保存失败：数据格式无效 (the text is not a store envelope object)";

struct StoreWriteArguments {
  std::string key;
  std::string value;
};

// Argument extraction: `key` and `value` must both be text, else the shell's argument error.
common::Result<StoreWriteArguments> store_write_arguments(const shell::Json& args);

// Handles exactly "store_write". The text is queued on the stores' writer thread and the caller
// returns at once; the answer (null, or the error text: unknown key, disk full, another process
// owns the stores...) is given when the write has finished.
// `stores` gives the stores when a write comes (null: none could be opened, and the write is
// refused with a text saying so).
using StoresSource = std::function<std::shared_ptr<HostStores>()>;
shell::CommandHook make_store_command_hook(StoresSource stores);

}  // namespace storage
