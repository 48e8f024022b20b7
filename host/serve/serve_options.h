// What browser mode is started with.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/network_loop.h"
#include "request_head.h"
#include "shell/command.h"
#include "shell/shell.h"
#include "shell/shell_config.h"

namespace velmora::serve {

struct ServeOptions {
  // 0 picks a free port.
  int port = 0;
  // Standard base64 of the 32-byte per-user data key; handed to the logged-in page only.
  std::string data_key_base64;
  // Identity and granted shell operations, as the window has them.
  shell::ShellConfig config;
  // The host's commands, made once the server's event channel (`emit`) exists; the network loop
  // carries their streams and outlives them. Without it every command is answered "not found".
  std::function<shell::CommandHook(core::NetworkLoop& network_loop, shell::Emitter emit)>
      make_commands;
  // Members added to each document's boot object, as the JSON text of an object (the stores).
  std::function<std::string()> document_boot;
  // Private files under `private_path` (long store texts the page fetches): `private_file` gets
  // the rest of the path. Logged-in pages only.
  std::string private_path;
  std::function<shell::SchemeResponse(std::string_view rest)> private_file;
  // How large and how slow a request's head may be before the connection is refused.
  HeadLimits request_head;
};

// Largest message body POST /api/invoke takes (a store text of a long history; each text is
// read as it arrives, only after the request passed the guards).
inline constexpr std::size_t kMaxInvokeBodyBytes = std::size_t{256} << 20;

}  // namespace velmora::serve
