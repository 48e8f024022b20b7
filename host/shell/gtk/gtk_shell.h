// The shell on GTK 3 and WebKitGTK 4.1, and the application's life: a unique GtkApplication
// keyed by the app identifier, one WebKitWebContext with the app's data folders and custom
// scheme, and one AppWindow per page (the main window, or the windows a WebDriver session asks
// for under automation). The replies to page messages are PageChannel's, closing a window with
// its writes WindowClosing's, the scheme's requests scheme_request's.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "common/glib_handles.h"
#include "shell/gtk/app_window.h"
#include "shell/gtk/page_channel.h"
#include "shell/gtk/webkit_handles.h"
#include "shell/gtk/window_closing.h"
#include "shell/shell_core.h"

namespace shell::gtk {

class GtkShell final : public ShellCore, private PageHost {
 public:
  GtkShell(ShellConfig config, ShellOptions options);
  ~GtkShell() override;

 protected:
  Result<int> run_impl() override;
  void dispatch_impl(std::function<void()> work) override;
  void quit_impl() override;
  void schedule_drain_impl() override;
  void eval_impl(PageId page, const std::string& script) override;
  void reply_impl(std::uint64_t reply_id, const std::string& reply_json) override;
  void choose_save_path_impl(const SaveFileRequest& request, SaveChoice done) override;

 private:
  // PageHost
  bool is_app_uri(std::string_view uri) const override;
  void page_message(PageId page, std::string_view text, ScriptReplyPtr reply,
                    JSCContext* context) override;
  void page_message_refused(ScriptReplyPtr reply, JSCContext* context) override;
  void page_navigation(PageId page, common::GObjectPtr<WebKitPolicyDecision> decision) override;
  void page_document_changed(PageId page) override;
  bool page_close_requested(PageId page) override;
  void page_closed(PageId page) override;

  // SIGTERM and SIGINT close every window the same way.
  void close_all_windows();
  void on_stop_signal();

  static void on_startup(GApplication*, gpointer self);
  static void on_activate(GApplication*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);

  // Start-up failures inside signal handlers end the loop and are reported by run_impl.
  void fail_start(std::string reason);
  void create_web_context();
  // The app's scheme: a message sent as a request body (PUT kUploadPath), or a file of the UI.
  void on_scheme_request(WebKitURISchemeRequest* request);
  void receive_upload(WebKitURISchemeRequest* request);
  AppWindow& open_window(bool controlled_by_automation);

  common::GObjectPtr<GtkApplication> app_;
  common::GObjectPtr<WebKitWebContext> context_;
  common::GObjectPtr<WebKitSettings> settings_;
  std::string script_allow_pattern_;
  std::map<PageId, std::unique_ptr<AppWindow>> windows_;
  PageChannel channel_;
  std::vector<common::GSourcePtr> signal_sources_;
  PageId main_page_ = 0;
  PageId next_page_ = 1;
  bool holding_for_automation_ = false;
  std::string start_failure_;
  WindowClosing closing_;  // last: its worker stops first
};

}  // namespace shell::gtk
