/*
 * Connects the page's stream commands to core::LlmStreams. The hook compares the command name, the
 * handler turns the JSON arguments into typed values or rejects the call, and the stream then
 * reports through two callbacks: one emits events while it runs, the other settles the responder
 * when it finishes. Both commands share one LlmStreams object, so a cancel reaches the streams
 * started through the same hook.
 */
#include "commands.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/chunk_event.h"
#include "core/piece_reader.h"

namespace velmora {
namespace {

// Used both to match the command and as the command name handed to the argument checks.
constexpr std::string_view kCancelStream = "cancel_stream";
constexpr std::string_view kStreamLlm = "stream_llm";

void handle_cancel_stream(core::LlmStreams& streams, const shell::Json& args,
                          shell::Responder responder) {
  auto key = cancel_stream_arguments(args);
  if (!key) {
    responder.reject(key.error());
    return;
  }
  // The host's own cancel for a page that went away: no one will read an error status, so the
  // stream does not wait for its head.
  const auto immediate = args.find("immediate");
  // False only when "immediate" is the boolean true; a missing member, null, 1 or "true" all keep
  // the wait. The order of the tests matters: end() is ruled out before the iterator is read, and
  // the type before get<bool>().
  const bool wait_for_head =
      immediate == args.end() || !immediate->is_boolean() || !immediate->get<bool>();
  streams.cancel(key.value(), wait_for_head);
  // Answers once the request is handed over; it does not tell whether a stream with that key was
  // found.
  responder.resolve(nullptr);
}

// A page that names the provider's dialect ("pieces") gets the stream's pieces, read here and
// packed per stream by the delivery; otherwise every body chunk as it came.
std::function<void(const core::ChunkEvent&)> chunk_emitter(const shell::Emitter& emit,
                                                           const shell::Json& args) {
  const auto pieces = args.find("pieces");
  // A value that is not a string, or a name that dialect_named does not know, is not rejected: the
  // stream falls back to plain chunks.
  const std::optional<core::Dialect> dialect =
      pieces != args.end() && pieces->is_string()
          ? core::dialect_named(pieces->get_ref<const std::string&>())
          : std::nullopt;
  if (!dialect) {
    return [emit](const core::ChunkEvent& event) {
      emit(kStreamChunkEvent, core::chunk_event_json(event));
    };
  }
  // The network thread calls it for one stream at a time: the reader needs no lock.
  auto reader = std::make_shared<core::PieceReader>(*dialect);
  // Captures by value because the callback outlives this call. Copies of the callback share the
  // one reader, so its state carries on from chunk to chunk.
  return [emit, reader](const core::ChunkEvent& event) {
    // The closing forms carry no data to read, but the event is still emitted with an empty Read
    // so that the page learns of the end.
    const core::PieceReader::Read read =
        event.done || event.error ? core::PieceReader::Read{} : reader->read(event.data);
    emit(kStreamPiecesEvent, core::piece_fragment_json(event, read));
  };
}

void handle_stream_llm(core::LlmStreams& streams, const shell::Emitter& emit,
                       const shell::Json& args, shell::Responder responder) {
  auto request = stream_llm_arguments(args);
  if (!request) {
    responder.reject(request.error());
    return;
  }
  core::StreamCallbacks callbacks{chunk_emitter(emit, args),
                                  [responder](const common::Status& finished) mutable {
                                    if (!finished) {
                                      responder.reject(finished.error());
                                    } else {
                                      responder.resolve(nullptr);
                                    }
                                  }};
  streams.stream(std::move(request.value()), std::move(callbacks));
}

}  // namespace

// Checks in a fixed order and reports the first failure only: with both "body" and "llmId"
// missing, the error is about "body". The final initialisation goes by position, and four of the
// values are strings, so two swapped ones would still compile.
common::Result<core::LlmRequest> stream_llm_arguments(const shell::Json& args) {
  using Failure = common::Result<core::LlmRequest>;
  auto url = shell::text_argument(args, kStreamLlm, "url");
  if (!url) return Failure::failure(url.error());
  auto headers = shell::text_map_argument(args, kStreamLlm, "headers");
  if (!headers) return Failure::failure(headers.error());
  auto body = shell::text_argument(args, kStreamLlm, "body");
  if (!body) return Failure::failure(body.error());
  auto round_id = shell::text_argument(args, kStreamLlm, "roundId");
  if (!round_id) return Failure::failure(round_id.error());
  auto llm_id = shell::text_argument(args, kStreamLlm, "llmId");
  if (!llm_id) return Failure::failure(llm_id.error());
  return core::LlmRequest{std::move(url.value()), std::move(headers.value()),
                          std::move(body.value()), std::move(round_id.value()),
                          std::move(llm_id.value())};
}

common::Result<std::string> cancel_stream_arguments(const shell::Json& args) {
  return shell::text_argument(args, kCancelStream, "key");
}

shell::CommandHook make_command_hook(std::shared_ptr<core::AppState> state,
                                     core::NetworkLoop& network_loop, shell::Emitter emit) {
  // Created once per hook and held by shared_ptr, so copies of the hook work on the same streams.
  auto streams = std::make_shared<core::LlmStreams>(network_loop, std::move(state));
  return [streams, emit = std::move(emit)](const std::string& name, const shell::Json& args,
                                           shell::Responder responder) {
    if (name == kCancelStream) {
      handle_cancel_stream(*streams, args, std::move(responder));
      return true;
    }
    if (name == kStreamLlm) {
      handle_stream_llm(*streams, emit, args, std::move(responder));
      return true;
    }
    return false;
  };
}

shell::CommandHook chain_command_hooks(std::vector<shell::CommandHook> hooks) {
  return [hooks = std::move(hooks)](const std::string& name, const shell::Json& args,
                                    shell::Responder responder) {
    for (const shell::CommandHook& hook : hooks) {
      // Empty hooks are skipped. The responder is passed as a copy, since a hook that declines
      // must leave it usable for the next one.
      if (hook && hook(name, args, responder)) return true;
    }
    return false;
  };
}

}  // namespace velmora
