#include "gtk_shell.h"

#include <glib-unix.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include "shell/bridge_script.h"
#include "shell/gtk/loop_work.h"
#include "shell/gtk/save_dialog.h"
#include "shell/gtk/scheme_request.h"
#include "shell/gtk/web_memory.h"

namespace shell::gtk {
namespace {

// The bridge's sender: captured at document start, so the page cannot swap it later.
constexpr std::string_view kSenderExpression =
    "((handler) => (text) => handler.postMessage(text))(window.webkit.messageHandlers.velmora)";

bool parse_version(std::string_view text, guint (&parts)[3]) {
  guint index = 0;
  parts[0] = parts[1] = parts[2] = 0;
  for (const char c : text) {
    if (c == '.') {
      if (++index == 3) return false;
    } else if (c >= '0' && c <= '9') {
      parts[index] = parts[index] * 10 + static_cast<guint>(c - '0');
    } else {
      return false;
    }
  }
  return index == 2;
}

// The web process paints with Skia on the CPU instead of through a GL context of its own. Our page
// is text and flat colours from our own assets (no canvas, WebGL or video), which paints just as
// well on the CPU, and the web process then keeps no GL painting context, its shader caches and
// buffers: the whole app's PSS drops by about 35 MB of about 250-330 (bench/desktop, software GL
// under Xvfb). The window also draws without compositing (create_web_context); WebDriver's window
// snapshots then never return, so screenshots are taken from the X server. The web processes
// inherit our environment; a value the user set wins ("0" brings GL painting back).
void prefer_cpu_painting() { g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE); }

}  // namespace

// Made before any thread of ours starts: the environment may be changed only while nothing else
// reads it.
GtkShell::GtkShell(ShellConfig config, ShellOptions options)
    : ShellCore(config, std::move(options)),
      closing_({.finish_writes = this->options().finish_writes,
                .dispatch = [this](std::function<void()> work) { dispatch_impl(std::move(work)); },
                .window = [this](PageId page) -> AppWindow* {
                  const auto found = windows_.find(page);
                  return found == windows_.end() ? nullptr : found->second.get();
                }}) {
  prefer_cpu_painting();
}

GtkShell::~GtkShell() {
  // Jobs still running finish while everything they reach exists.
  closing_.stop();
  stop_workers();
  signal_sources_.clear();
  channel_.clear();
  windows_.clear();
  if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
  if (app_) g_signal_handlers_disconnect_by_data(app_.get(), this);
}

Result<int> GtkShell::run_impl() {
  g_set_prgname(std::string(config().identity.package_name).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return Result<int>::failure("cannot open a display (is DISPLAY set?)");
  }
  const std::string identifier(config().identity.identifier);
  g_set_application_name(std::string(config().identity.product_name).c_str());
  app_ = common::GObjectPtr<GtkApplication>::adopt(
      gtk_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  GApplication* app = G_APPLICATION(app_.get());
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), this);

  GError* raw_error = nullptr;
  if (!g_application_register(app, nullptr, &raw_error)) {
    common::GErrorPtr error{raw_error};
    return Result<int>::failure(std::string("cannot register the application: ") +
                                (error ? error->message : "unknown error"));
  }
  if (!start_failure_.empty()) return Result<int>::failure(start_failure_);

  if (g_application_get_is_remote(app) && options().automation) {
    // A WebDriver session needs a process of its own, not a window of the running one.
    return Result<int>::failure("another instance is already running for this user");
  }
  if (!g_application_get_is_remote(app)) {
    // Only the one running instance reads the stores and makes the boot data (it may wait for
    // the keyring).
    if (options().on_primary_instance) options().on_primary_instance();
    Result<Json> boot = options().make_boot ? options().make_boot() : Result<Json>(Json::object());
    if (!boot) return Result<int>::failure(boot.error());
    set_fixed_boot(boot.value());
    // Stopping the process closes its windows as the user would: pending writes reach the disk.
    for (const int signal_number : {SIGTERM, SIGINT}) {
      GSource* source = g_unix_signal_source_new(signal_number);
      g_source_set_callback(
          source,
          [](gpointer data) -> gboolean {
            static_cast<GtkShell*>(data)->on_stop_signal();
            return G_SOURCE_CONTINUE;
          },
          this, nullptr);
      g_source_attach(source, nullptr);
      signal_sources_.emplace_back(source);
    }
  }
  // A second start hands "activate" to the running instance, which brings its window forward.
  const int status = g_application_run(app, 0, nullptr);
  if (!start_failure_.empty()) return Result<int>::failure(start_failure_);
  return status;
}

void GtkShell::dispatch_impl(std::function<void()> work) { run_soon(std::move(work)); }

void GtkShell::quit_impl() {
  dispatch_impl([this] {
    if (app_) g_application_quit(G_APPLICATION(app_.get()));
  });
}

void GtkShell::schedule_drain_impl() {
  // Idle priority: input and redraws go first, so a flood of events never freezes the window.
  // A drain that leaves items behind schedules the next one, paced like any other.
  const GSourceFunc drain = [](gpointer data) -> gboolean {
    auto* self = static_cast<GtkShell*>(data);
    bool more = true;  // on a failure the queue still holds the rest: try again
    try {
      more = self->drain_outbox();
    } catch (...) {
    }
    if (more) self->schedule_drain_impl();
    return G_SOURCE_REMOVE;
  };
  const std::chrono::milliseconds wait = drain_wait();
  if (wait.count() == 0) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, drain, this, nullptr);
  } else {
    g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(wait.count()), drain, this,
                       nullptr);
  }
}

void GtkShell::eval_impl(PageId page, const std::string& script) {
  const auto found = windows_.find(page);
  if (found != windows_.end()) found->second->evaluate(script);
}

void GtkShell::choose_save_path_impl(const SaveFileRequest& request, SaveChoice done) {
  // The dialog belongs to the main window (under automation: the newest window).
  const auto main = windows_.find(main_page_);
  AppWindow* parent = main != windows_.end() ? main->second.get()
                      : windows_.empty()     ? nullptr
                                             : windows_.rbegin()->second.get();
  if (parent == nullptr) {
    done(std::nullopt);
    return;
  }
  ask_save_path(parent->toplevel(), request, std::move(done));
}

void GtkShell::reply_impl(std::uint64_t reply_id, const std::string& reply_json) {
  channel_.answer(reply_id, reply_json);
}

bool GtkShell::is_app_uri(std::string_view uri) const { return ShellCore::is_app_uri(uri); }

void GtkShell::page_message(PageId page, std::string_view text, ScriptReplyPtr reply,
                            JSCContext* context) {
  on_page_message(page, text, channel_.expect_reply(page, std::move(reply), context));
}

void GtkShell::page_message_refused(ScriptReplyPtr reply, JSCContext* context) {
  PageChannel::refuse(std::move(reply), context);
}

void GtkShell::page_navigation(PageId page, common::GObjectPtr<WebKitPolicyDecision> decision) {
  // The script carries the stores' newest texts (tens of megabytes with a long history): it is
  // built on a worker, and the navigation waits for it.
  page_work().post([this, page, decision = std::move(decision)]() mutable {
    auto script = std::make_shared<const std::string>(document_script(kSenderExpression));
    dispatch_impl([this, page, decision = std::move(decision), script] {
      const auto found = windows_.find(page);
      if (found == windows_.end()) return webkit_policy_decision_ignore(decision.get());
      found->second->set_document_script(*script);
      webkit_policy_decision_use(decision.get());
    });
  });
}

void GtkShell::page_document_changed(PageId page) { on_page_document_changed(page); }

bool GtkShell::page_close_requested(PageId page) { return closing_.request(page); }

void GtkShell::close_all_windows() {
  if (windows_.empty()) {
    if (app_) g_application_quit(G_APPLICATION(app_.get()));
    return;
  }
  std::vector<PageId> pages;
  for (const auto& [page, window] : windows_) pages.push_back(page);
  for (const PageId page : pages) {
    if (!page_close_requested(page)) windows_.at(page)->close_now();
  }
}

void GtkShell::on_stop_signal() {
  // A second signal while the windows are still closing ends the loop at once.
  if (closing_.any() && app_) {
    g_application_quit(G_APPLICATION(app_.get()));
    return;
  }
  close_all_windows();
}

void GtkShell::page_closed(PageId page) {
  on_page_closed(page);
  closing_.forget(page);
  channel_.forget(page);
  if (page == main_page_) main_page_ = 0;
  // Under automation the session's last window closing ends the application, as closing the
  // main window does otherwise.
  if (holding_for_automation_ && windows_.size() == 1 && windows_.contains(page)) {
    holding_for_automation_ = false;
    g_application_release(G_APPLICATION(app_.get()));
  }
  // Deleted from the loop, not from inside the window's own destroy handler.
  dispatch_impl([this, page] { windows_.erase(page); });
}

void GtkShell::fail_start(std::string reason) {
  if (start_failure_.empty()) start_failure_ = std::move(reason);
  if (app_) g_application_quit(G_APPLICATION(app_.get()));
}

void GtkShell::create_web_context() {
  const std::filesystem::path web_data = options().data_folder / "webview";
  auto data_manager =
      common::GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
          "base-data-directory", web_data.c_str(), "base-cache-directory",
          options().cache_folder.c_str(), nullptr));
  context_ = common::GObjectPtr<WebKitWebContext>::adopt(
      new_web_context_with_memory_release(data_manager.get()));
  WebKitWebContext* context = context_.get();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  register_app_scheme(
      context, std::string(config().ui.scheme),
      [](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<GtkShell*>(data)->on_scheme_request(request);
      },
      this);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);

  if (options().automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  settings_ = common::GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  WebKitSettings* settings = settings_.get();
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The page is drawn without compositing: measured on the bench (bench/desktop), the web
  // process then costs markedly less CPU while answers stream and tens of MB less memory, and
  // its longest tasks are shorter.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  paint_scroll_boxes_with_page(settings);

  script_allow_pattern_ = app_origin() + "/*";
}

AppWindow& GtkShell::open_window(bool controlled_by_automation) {
  const PageId id = next_page_++;
  const AppWindowSetup setup{
      .id = id,
      .window = &config().window,
      .context = context_.get(),
      .settings = settings_.get(),
      .script_allow_pattern = &script_allow_pattern_,
      .controlled_by_automation = controlled_by_automation,
  };
  auto window = AppWindow::create(*this, app_.get(), setup);
  AppWindow& opened = *window;
  windows_.emplace(id, std::move(window));
  return opened;
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request) {
  if (is_message_upload(request, app_origin())) return receive_upload(request);
  serve_scheme_request(request, &scheme_handler(), config().ui.host);
}

void GtkShell::receive_upload(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const auto window = std::find_if(windows_.begin(), windows_.end(), [view](const auto& entry) {
    return entry.second->view() == view;
  });
  if (window == windows_.end()) {
    common::GErrorPtr error{
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "no such page")};
    return webkit_uri_scheme_request_finish_error(request, error.get());
  }
  // Whatever sends here, the message must still carry the bridge's token to be routed.
  auto body =
      common::GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  on_page_upload(
      window->first, [body]() { return PageChannel::read_body(body.get()); },
      channel_.expect_upload(window->first, request));
}

void GtkShell::on_startup(GApplication*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  self->create_web_context();
}

void GtkShell::on_activate(GApplication* app, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (!self->start_failure_.empty()) return;
  if (self->options().automation) {
    // Windows come from the WebDriver session; until it ends the application stays up. A
    // second start only brings the session's window forward.
    if (!self->holding_for_automation_ && self->windows_.empty()) {
      g_application_hold(app);
      self->holding_for_automation_ = true;
    }
    if (!self->windows_.empty()) self->windows_.rbegin()->second->present();
    return;
  }
  if (self->main_page_ != 0) {
    self->windows_.at(self->main_page_)->present();
    return;
  }
  AppWindow& window = self->open_window(false);
  self->main_page_ = window.id();
  window.load(self->app_start_uri());
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  ApplicationInfoPtr info{webkit_application_info_new()};
  const std::string browser_name(self->config().identity.package_name);
  webkit_application_info_set_name(info.get(), browser_name.c_str());
  guint version[3];
  if (parse_version(self->config().identity.version, version)) {
    webkit_application_info_set_version(info.get(), version[0], version[1], version[2]);
  }
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  return self->open_window(true).view();
}

void GtkShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);  // nothing the page shows is saved to disk
}

}  // namespace shell::gtk

namespace shell {

std::unique_ptr<Shell> make_shell(ShellConfig config, ShellOptions options) {
  return std::make_unique<gtk::GtkShell>(config, std::move(options));
}

}  // namespace shell
