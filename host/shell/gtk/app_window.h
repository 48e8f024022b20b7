// One toplevel window holding one web view that shows the app's page: geometry, icon, the
// bridge script and its message handler, and every policy that keeps the page on the app's
// origin (navigation, new windows, context menu, drops, zoom, permission requests).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/glib_handles.h"
#include "shell/gtk/webkit_handles.h"
#include "shell/shell_config.h"

namespace shell::gtk {

using PageId = std::uint64_t;

// What a window needs from the shell that owns it. Main thread only.
class PageHost {
 public:
  virtual bool is_app_uri(std::string_view uri) const = 0;
  // A message the page posted; the reply is answered later through the shell.
  virtual void page_message(PageId page, std::string_view text, ScriptReplyPtr reply,
                            JSCContext* context) = 0;
  // A message from a document not of the app's origin: refused at once.
  virtual void page_message_refused(ScriptReplyPtr reply, JSCContext* context) = 0;
  // The page is about to load a document of the app's origin: its document-start script must be
  // brought up to date (set_document_script), then the decision used, now or later.
  virtual void page_navigation(PageId page, common::GObjectPtr<WebKitPolicyDecision> decision) = 0;
  virtual void page_document_changed(PageId page) = 0;
  // The user asked to close the window (the window manager's close button). True: the host
  // closes it later itself, with close_now(); false: it closes at once.
  virtual bool page_close_requested(PageId page) = 0;
  virtual void page_closed(PageId page) = 0;

 protected:
  ~PageHost() = default;
};

struct AppWindowSetup {
  PageId id;
  const WindowConfig* window;
  WebKitWebContext* context;
  WebKitSettings* settings;
  // Origins the document script is injected into, as match patterns ("velmora://app/*").
  const std::string* script_allow_pattern;
  bool controlled_by_automation;
};

class AppWindow {
  struct Private {};  // only create() constructs

 public:
  static std::unique_ptr<AppWindow> create(PageHost& host, GtkApplication* app,
                                           const AppWindowSetup& setup);
  AppWindow(Private, PageHost& host, PageId id) : host_(host), id_(id) {}
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  PageId id() const { return id_; }
  WebKitWebView* view() const { return view_.get(); }
  GtkWindow* toplevel() const { return GTK_WINDOW(window_.get()); }
  void load(const std::string& uri);
  void present();
  void evaluate(const std::string& script);
  // The script every later document of the app's origin gets at document start.
  void set_document_script(const std::string& script);
  // Runs the page's flush function (window.__velmoraFlush) and waits for its promise; `done` is
  // called once on the main thread when it settled, failed or the page had none.
  void flush_page(std::function<void()> done);
  // Closes the window without asking anyone.
  void close_now();

 private:
  void connect_signals();

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_zoom_changed(GObject* view, GParamSpec*, gpointer);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static void on_page_close(WebKitWebView*, gpointer self);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_window_destroy(GtkWidget*, gpointer self);

  PageHost& host_;
  PageId id_;
  common::GObjectPtr<GtkWidget> window_;
  common::GObjectPtr<WebKitWebView> view_;
  common::GObjectPtr<WebKitUserContentManager> content_manager_;
  const std::string* script_allow_pattern_ = nullptr;
  bool destroyed_ = false;
  int crash_reloads_ = 0;
  // How many document scripts were set, and which of them the current document started with.
  std::uint64_t script_generation_ = 0;
  std::uint64_t committed_script_generation_ = 0;
};

}  // namespace shell::gtk
