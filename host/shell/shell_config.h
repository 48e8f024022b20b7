// The shell's build-time configuration: identity, where the UI comes from, the main window and
// the main window's grants. The values come from shell-config/ through the generated
// "shell/app_config.h"; nothing here is read at run time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace shell {

struct AppIdentity {
  std::string_view product_name;  // display name, also the window title
  std::string_view version;       // "major.minor.patch"
  std::string_view identifier;    // reverse-domain name; keys the data folder and the instance
  std::string_view package_name;  // program name; also the browser name reported to WebDriver
};

struct UiSource {
  std::string_view scheme;  // the custom scheme the embedded UI is served under
  std::string_view host;    // its host part: the origin is scheme://host
  // When not empty, the UI is loaded from this development server instead (debug builds only).
  std::string_view dev_server_url;
};

struct WindowConfig {
  std::string_view label;
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  // 32x32 window icon as raw RGBA, 8 bits per channel, rows top to bottom (4096 bytes).
  std::span<const std::uint8_t> icon_rgba;
  int icon_size;
};

struct ShellConfig {
  AppIdentity identity;
  UiSource ui;
  WindowConfig window;
  std::span<const std::string_view> granted_operations;
};

}  // namespace shell
