// The velmora process: the desktop window (default), browser mode (--serve [--port N]), or the
// script hash list of the embedded UI (--print-script-hashes). Under a WebDriver it is started
// with --automation and opens windows only when the driver's session asks for them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_resolver.h"
#include "assets/asset_set.h"
#include "commands.h"
#include "core/curl_global.h"
#include "core/network_loop.h"
#include "history/history_commands.h"
#include "key_file_copy_command.h"
#include "keystore/keystore.h"
#include "save_file_command.h"
#include "serve/run_browser_mode.h"
#include "shell/app_config.h"
#include "shell/app_paths.h"
#include "shell/bridge_script.h"
#include "shell/shell.h"
#include "shell/work_queue.h"
#include "startup.h"
#include "storage/host_stores.h"
#include "storage/store_boot.h"
#include "storage/store_write_command.h"

namespace {

// The name start-up failures are reported under.
constexpr std::string_view kShellName = "velmora-shell";

[[noreturn]] void fail(std::string_view reason) {
  velmora::fail_startup(std::string(kShellName) + " 应用启动失败: " + std::string(reason));
}

struct Arguments {
  bool serve = false;
  int port = 0;
  bool automation = false;
  bool print_script_hashes = false;
};

std::optional<int> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return std::nullopt;
  return port;
}

Arguments parse_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--serve") {
      arguments.serve = true;
    } else if (argument == "--port" && i + 1 < argc) {
      const std::optional<int> port = parse_port(argv[++i]);
      if (!port) fail("--port needs a number from 0 to 65535");
      arguments.port = *port;
    } else if (argument == "--automation") {
      arguments.automation = true;
    } else if (argument == "--print-script-hashes") {
      arguments.print_script_hashes = true;
    } else {
      fail("unknown argument \"" + std::string(argument) +
           "\" (usage: velmora [--serve [--port N]] [--automation] [--print-script-hashes])");
    }
  }
  if (arguments.port != 0 && !arguments.serve) fail("--port applies to --serve only");
  return arguments;
}

// The app's origin is served from the embedded UI files.
shell::SchemeResponse serve_asset(std::string_view path) {
  velmora::assets::LoadResult loaded = velmora::assets::load(path);
  if (loaded.asset) {
    return {200, std::string(loaded.asset->media_type), std::move(loaded.asset->bytes)};
  }
  if (loaded.error == velmora::assets::LoadError::corrupt) {
    return {500, "text/plain", "embedded file is damaged"};
  }
  return {404, "text/plain", "not found"};
}

// The data key, or none while an earlier key cannot be had (the page keeps sealed API keys as
// they are, says why, and keeps new ones in memory only). Any other failure fails the start.
keystore::KeyResult load_key(const std::filesystem::path& data_folder,
                             const std::shared_ptr<storage::HostStores>& stores) {
  keystore::KeyHints hints;
  if (stores) hints.sealed_data_exists = storage::has_sealed_api_keys(stores->snapshot());
  keystore::KeyResult result =
      keystore::load_data_key(data_folder, keystore::kSecretServiceTimeout, hints);
  if (!result.loaded && !result.locked) fail(result.error);
  if (!result.loaded) std::fprintf(stderr, "velmora: %s\n", result.error.c_str());
  return result;
}

// Ends the stores' writer and the history's thread while the shell still exists: the answers to
// the last writes go to it.
class CloseStoresFirst {
 public:
  CloseStoresFirst(std::shared_ptr<storage::HostStoresLoader> loader,
                   std::shared_ptr<history::HistoryService> history)
      : loader_(std::move(loader)), history_(std::move(history)) {}
  ~CloseStoresFirst() {
    history_->close();
    if (const auto stores = loader_->get()) stores->close();
  }
  CloseStoresFirst(const CloseStoresFirst&) = delete;
  CloseStoresFirst& operator=(const CloseStoresFirst&) = delete;

 private:
  std::shared_ptr<storage::HostStoresLoader> loader_;
  std::shared_ptr<history::HistoryService> history_;
};

int run_window(const Arguments& arguments, const shell::ShellConfig& config) {
  const std::filesystem::path data_folder = shell::app_data_folder(config.identity.identifier);
  // The stores are read while the window is built, and only by the app's one running instance.
  auto stores = std::make_shared<storage::HostStoresLoader>();
  // The history opens on its own thread once the stores (and their lock) are there.
  auto history = std::make_shared<history::HistoryService>();
  shell::ShellOptions options;
  options.on_primary_instance = [stores, history, data_folder] {
    stores->start(data_folder);
    history->start(
        [stores, data_folder] { return velmora::history_options(data_folder, stores->get()); });
  };
  options.document_boot = [stores, history]() -> std::string {
    const std::shared_ptr<storage::HostStores> opened = stores->get();
    if (!opened) return history->boot_json();
    return shell::join_json_objects(
        shell::join_json_objects(
            storage::stores_boot_json(opened->snapshot(), opened->read_only_reason()),
            storage::kept_aside_boot_json(opened->kept_aside())),
        history->boot_json());
  };
  options.finish_writes = [stores, history](std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    history->flush(limit);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (const auto opened = stores->get()) {
      opened->flush(std::max(left, std::chrono::milliseconds(0)));
    }
  };
  options.automation = arguments.automation;
  options.data_folder = data_folder;
  options.cache_folder = shell::app_cache_folder(config.identity.identifier);
  auto loaded_key = std::make_shared<velmora::LoadedDataKey>(data_folder);
  options.make_boot = [data_folder, stores, loaded_key]() -> common::Result<shell::Json> {
    keystore::KeyResult key = load_key(data_folder, stores->get());
    loaded_key->set(key);
    if (!key.loaded) return shell::Json{{"dataKeyLocked", key.error}};
    std::string encoded = key.loaded->key.to_base64();
    shell::Json boot = {{"dataKey", encoded}};
    keystore::wipe(encoded);
    return boot;
  };

  std::unique_ptr<shell::Shell> app = shell::make_shell(config, std::move(options));
  // The key file copy's writes (with fsync) run here, never on the main thread. Declared after
  // the shell, so it stops (its last answer still reaching the shell) before the shell goes.
  shell::WorkQueue key_file_work;
  auto state = velmora::register_host_state(app->managed_state());
  if (!state) fail(state.error());
  // Declared after the shell, so it stops (and ends every stream) before the shell goes away.
  core::NetworkLoop network_loop;
  const CloseStoresFirst close_stores(stores, history);
  const velmora::StopShellWorkersFirst stop_workers(*app);  // last declared: ends first
  app->set_command_hook(velmora::chain_command_hooks({
      velmora::make_command_hook(state.value(), network_loop, app->emitter()),
      storage::make_store_command_hook([stores] { return stores->get(); }),
      velmora::make_key_file_copy_command_hook(
          loaded_key,
          [&key_file_work](std::function<void()> work) { key_file_work.post(std::move(work)); }),
      // The dialog is the window's: asked for on the main thread, whichever thread routed the
      // page's message.
      velmora::make_save_file_command_hook(
          [shell = app.get()](shell::SaveFileRequest request, shell::SaveChoice done) {
            shell->dispatch([shell, request = std::move(request), done = std::move(done)] {
              shell->choose_save_path(request, done);
            });
          }),
      history::make_history_command_hook([history] { return history; }),
  }));
  app->set_scheme_handler([stores](std::string_view path) {
    // A long store text the page was told to fetch (see stores_boot_json).
    if (path.starts_with(storage::kStoreTextPath)) {
      const std::shared_ptr<storage::HostStores> opened = stores->get();
      if (!opened) return shell::SchemeResponse{404, "text/plain", "not found"};
      return storage::serve_store_text(opened->snapshot(),
                                       path.substr(storage::kStoreTextPath.size()));
    }
    return serve_asset(path);
  });

  common::Result<int> status = app->run();
  if (!status) fail(status.error());
  return status.value();
}

// Browser mode: the same commands, stores and boot data as the window, over HTTP.
int run_browser(const Arguments& arguments, const shell::ShellConfig& config) {
  const std::filesystem::path data_folder = shell::app_data_folder(config.identity.identifier);
  // The same files and the same lock as the window's: while a window writes them, this server
  // only reads them and refuses writes, saying why.
  const std::shared_ptr<storage::HostStores> stores = storage::HostStores::open(data_folder);
  auto history = std::make_shared<history::HistoryService>();
  history->start([stores, data_folder] { return velmora::history_options(data_folder, stores); });
  const keystore::KeyResult key = load_key(data_folder, stores);
  auto loaded_key = std::make_shared<velmora::LoadedDataKey>(data_folder);
  loaded_key->set(key);
  velmora::serve::ServeOptions options;
  options.port = arguments.port;
  if (key.loaded) options.data_key_base64 = key.loaded->key.to_base64();
  options.config = config;
  options.make_commands = [stores, loaded_key, history](core::NetworkLoop& network_loop,
                                                        shell::Emitter emit) {
    return velmora::chain_command_hooks({
        velmora::make_command_hook(std::make_shared<core::AppState>(), network_loop,
                                   std::move(emit)),
        storage::make_store_command_hook([stores] { return stores; }),
        // Commands already run on the server's workers here.
        velmora::make_key_file_copy_command_hook(loaded_key,
                                                 [](std::function<void()> work) { work(); }),
        history::make_history_command_hook([history] { return history; }),
    });
  };
  // Keys locked (a keyring that holds the key did not answer): the page is told why.
  const std::string key_locked = key.loaded ? std::string() : key.error;
  options.document_boot = [stores, history, key_locked] {
    std::string boot = shell::join_json_objects(
        shell::join_json_objects(
            storage::stores_boot_json(stores->snapshot(), stores->read_only_reason()),
            storage::kept_aside_boot_json(stores->kept_aside())),
        history->boot_json());
    if (!key_locked.empty()) {
      boot = shell::join_json_objects(boot, shell::Json{{"dataKeyLocked", key_locked}}.dump());
    }
    return boot;
  };
  options.private_path = std::string(storage::kStoreTextPath);
  options.private_file = [stores](std::string_view name) {
    return storage::serve_store_text(stores->snapshot(), name);
  };
  const int status = velmora::serve::run_browser_mode(options);
  keystore::wipe(options.data_key_base64);
  history->close();
  stores->close();
  return status;
}

int run(int argc, char** argv) {
  const Arguments arguments = parse_arguments(argc, argv);
  if (arguments.print_script_hashes) {
    for (const std::string_view hash : velmora::assets::script_hashes()) {
      std::printf("%.*s\n", static_cast<int>(hash.size()), hash.data());
    }
    return 0;
  }

  const core::CurlGlobal curl;  // before any thread starts
  const shell::ShellConfig config = shell::app_config();
  if (arguments.serve) return run_browser(arguments, config);
  return run_window(arguments, config);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    fail(error.what());
  }
}
