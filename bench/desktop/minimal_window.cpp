// The baseline of the desktop benchmark: the smallest WebKitGTK window, as large as the app's,
// showing a trivial page whose background is the app's sidebar colour, so the same screen probes
// see it painted. Usage: velmora-bench-minimal-window [--accel=never]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
using SettingsPtr = std::unique_ptr<WebKitSettings, GObjectUnref>;

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>baseline</title></head>"
    "<body style='margin:0;background:#13131a;color:#e4e4e7;font:14px sans-serif'>"
    "<h1 style='margin:24px 260px'>Velmora bench baseline</h1></body></html>";

}  // namespace

int main(int argc, char** argv) {
  const bool never = argc > 1 && std::string_view(argv[1]) == "--accel=never";
  gtk_init(&argc, &argv);

  SettingsPtr settings{webkit_settings_new()};
  if (never) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Velmora bench baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new_with_settings(settings.get());
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
