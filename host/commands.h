// The host's command table: its own two commands, "cancel_stream" and "stream_llm", behind the
// shell's dispatcher hook, and the chain that asks every piece's hook in turn.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "core/app_state.h"
#include "core/llm_stream.h"
#include "core/network_loop.h"
#include "shell/command.h"
#include "shell/page_events.h"

namespace velmora {

inline constexpr std::string_view kStreamChunkEvent = "stream-chunk";
// Sent instead of "stream-chunk" for a stream_llm call that names its dialect in "pieces"
// ("openai" or "anthropic"): the stream's pieces, read by the host (core/piece_reader.h), one
// packed record per stream and delivery (shell/page_events.h).
inline constexpr std::string_view kStreamPiecesEvent = shell::kPackedStreamEvent;

// The dispatcher hook: handles exactly "cancel_stream" and "stream_llm" (compared exactly, in
// that order) and reports every other name as not handled. Arguments are checked first; a
// missing or ill-typed one is answered with the shell's argument error and nothing runs. The
// handlers only queue work on `network_loop` and return; answers come later through the responder,
// after the stream's last "stream-chunk" (or "stream-pieces") event. `network_loop` must outlive
// the hook.
shell::CommandHook make_command_hook(std::shared_ptr<core::AppState> state,
                                     core::NetworkLoop& network_loop, shell::Emitter emit);

// Argument extraction of the two commands (exposed for tests).
common::Result<core::LlmRequest> stream_llm_arguments(const shell::Json& args);
common::Result<std::string> cancel_stream_arguments(const shell::Json& args);

// One hook made of several: each is asked in turn until one handles the name.
shell::CommandHook chain_command_hooks(std::vector<shell::CommandHook> hooks);

}  // namespace velmora
