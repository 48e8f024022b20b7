// Browser mode on its own, for tests that need the whole process: prints its login address first
// and stops on SIGTERM, as `velmora --serve` does. Its data key is a fixed test value; it runs
// the host's stream commands and keeps no durable stores.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "commands.h"
#include "core/app_state.h"
#include "core/curl_global.h"
#include "serve/run_browser_mode.h"
#include "shell/app_config.h"

int main(int argc, char** argv) {
  velmora::serve::ServeOptions options;
  options.data_key_base64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  options.config = shell::app_config();
  options.make_commands = [](core::NetworkLoop& network_loop, shell::Emitter emit) {
    return velmora::make_command_hook(std::make_shared<core::AppState>(), network_loop,
                                      std::move(emit));
  };
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      options.port = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: velmora-serve-for-tests [--port N]\n";
      return 2;
    }
  }
  core::CurlGlobal curl;
  return velmora::serve::run_browser_mode(options);
}
