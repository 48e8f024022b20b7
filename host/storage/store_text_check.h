#pragma once

#include <string>
#include <string_view>

namespace storage {

// Whether a stored envelope can be handed to the page as it is.
enum class StoreTextVerdict {
  Usable,        // JSON whose top-level `version` is 0, missing or not a number
  NotJson,       // does not parse as JSON
  WrongVersion,  // a top-level `version` that is a number other than 0
};

// Checks the whole text with a streaming parser (no document tree is built, so a store of
// tens of megabytes costs no extra memory). Lone UTF-16 surrogate escapes ("\ud800"), which
// the page's JSON writer may produce and its reader accepts, count as valid.
StoreTextVerdict check_store_text(std::string_view text);

// Copy of `text` with every unpaired "\uD800"–"\uDFFF" escape replaced by "\uFFFD" (same
// length); everything else, paired escapes included, is unchanged.
std::string replace_lone_surrogate_escapes(std::string_view text);

}  // namespace storage
