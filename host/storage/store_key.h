#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace storage {

// The two stores the UI keeps. Nothing else is ever written by the host.
enum class StoreKey { Sessions, Config };

inline constexpr std::array<StoreKey, 2> kAllStoreKeys{StoreKey::Sessions, StoreKey::Config};

// "velmora-sessions" / "velmora-config": the key the page uses.
std::string_view key_name(StoreKey key) noexcept;

// "velmora-sessions.json" / "velmora-config.json": the file inside the store folder.
std::string_view file_name(StoreKey key) noexcept;

// Exact, case-sensitive match against the two key names.
std::optional<StoreKey> parse_store_key(std::string_view text) noexcept;

// "未知的存储键: <key>", where <key> is shown safely: at most 64 characters, invalid UTF-8,
// control, line-separator and bidi/format characters replaced by "?", so a hostile key
// cannot forge extra lines or reorder the text around it.
std::string unknown_key_text(std::string_view key);

// The shown part of unknown_key_text on its own (exposed for tests and other error texts).
std::string printable_excerpt(std::string_view text, std::size_t max_chars);

}  // namespace storage
