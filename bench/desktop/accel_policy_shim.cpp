// Preloaded into `velmora` by the desktop benchmark only: every WebKitSettings the process makes
// gets the hardware-acceleration policy NEVER, so the shipped executable can be measured both
// ways without a switch of its own. It removes itself from the environment at once, so the web
// view's helper processes start without it.
#include <dlfcn.h>
#include <stdlib.h>

namespace {

using SettingsNew = void* (*)();
using SetPolicy = void (*)(void*, int);
constexpr int kPolicyNever = 2;  // WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER

__attribute__((constructor)) void leave_environment() { unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" void* webkit_settings_new() {
  static const auto real = reinterpret_cast<SettingsNew>(dlsym(RTLD_NEXT, "webkit_settings_new"));
  static const auto set_policy = reinterpret_cast<SetPolicy>(
      dlsym(RTLD_DEFAULT, "webkit_settings_set_hardware_acceleration_policy"));
  void* settings = real();
  if (settings != nullptr && set_policy != nullptr) set_policy(settings, kPolicyNever);
  return settings;
}
