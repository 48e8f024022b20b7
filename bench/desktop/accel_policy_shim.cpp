// Preloaded into `velmora` by the desktop benchmark only: every WebKitSettings the process makes
// gets the hardware-acceleration policy VELMORA_BENCH_ACCEL names ("never", "always" or
// "on-demand"; "library" keeps the library's own default), whatever the app itself asks for, so
// the shipped executable can be measured under each policy without a switch of its own. It removes
// itself from the environment at once, so the web view's helper processes start without it.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

namespace {

using SettingsNew = void* (*)();
using SetPolicy = void (*)(void*, int);

// -1: leave the library's default; else a WebKitHardwareAccelerationPolicy value.
int chosen_policy = -1;

__attribute__((constructor)) void read_choice() {
  const char* choice = getenv("VELMORA_BENCH_ACCEL");
  if (choice != nullptr) {
    if (strcmp(choice, "on-demand") == 0) chosen_policy = 0;
    if (strcmp(choice, "always") == 0) chosen_policy = 1;
    if (strcmp(choice, "never") == 0) chosen_policy = 2;
  }
  unsetenv("VELMORA_BENCH_ACCEL");
  unsetenv("LD_PRELOAD");
}

SetPolicy real_set_policy() {
  static const auto real = reinterpret_cast<SetPolicy>(
      dlsym(RTLD_NEXT, "webkit_settings_set_hardware_acceleration_policy"));
  return real;
}

}  // namespace

extern "C" void* webkit_settings_new() {
  static const auto real = reinterpret_cast<SettingsNew>(dlsym(RTLD_NEXT, "webkit_settings_new"));
  void* settings = real();
  if (settings != nullptr && chosen_policy >= 0 && real_set_policy() != nullptr) {
    real_set_policy()(settings, chosen_policy);
  }
  return settings;
}

// The app's own choice is ignored: the bench's (or the library's default) stands.
extern "C" void webkit_settings_set_hardware_acceleration_policy(void*, int) {}
