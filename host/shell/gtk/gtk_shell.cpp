#include "gtk_shell.h"

#include <glib-unix.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include "shell/bridge_script.h"
#include "shell/gtk/main_loop_probe.h"
#include "shell/gtk/save_dialog.h"
#include "shell/gtk/scheme_request.h"
#include "shell/gtk/web_memory.h"

namespace shell::gtk {
namespace {

// The bridge's sender: captured at document start, so the page cannot swap it later.
constexpr std::string_view kSenderExpression =
    "((handler) => (text) => handler.postMessage(text))(window.webkit.messageHandlers.velmora)";

void run_work(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmora: dispatched work failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "velmora: dispatched work failed\n");
  }
}

// How long a closing window waits for its page to hand over its pending writes, and how long
// it waits in all before it closes anyway.
constexpr auto kPageFlushLimit = std::chrono::milliseconds(700);
constexpr auto kCloseLimit = std::chrono::milliseconds(1000);
// The host always gets at least this long to finish writes the page handed over late.
constexpr auto kMinimumFinishTime = std::chrono::milliseconds(100);

// The whole of a request body, read on a worker thread; nullopt when there is none or it fails.
std::optional<std::string> read_all(GInputStream* stream) {
  if (stream == nullptr) return std::nullopt;
  std::string text;
  if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream))) {
    GSeekable* seekable = G_SEEKABLE(stream);
    const goffset start = g_seekable_tell(seekable);
    if (g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) {
      text.reserve(static_cast<std::size_t>(g_seekable_tell(seekable) - start));
      g_seekable_seek(seekable, start, G_SEEK_SET, nullptr, nullptr);
    }
  }
  char buffer[1 << 16];
  for (;;) {
    const gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// Answers an uploaded message with its reply text.
void finish_upload(WebKitURISchemeRequest* request, const std::string& reply_json) {
  common::GBytesPtr bytes{g_bytes_new(reply_json.data(), reply_json.size())};
  auto stream =
      common::GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = common::GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(reply_json.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Runs `work` once on the main loop after `delay`; destroying the result cancels it.
common::GSourcePtr run_after(std::chrono::milliseconds delay, std::function<void()> work) {
  GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        run_work(data);
        return G_SOURCE_REMOVE;
      },
      owned.release(),
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      });
  g_source_attach(source, nullptr);
  return common::GSourcePtr(source);
}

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
// under Xvfb). Compositing stays on: with the acceleration policy NEVER memory drops further, but
// the window's snapshots (WebDriver screenshots) never return. The web processes inherit our
// environment; a value the user set wins ("0" brings GL painting back).
void prefer_cpu_painting() { g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE); }

}  // namespace

// Made before any thread of ours starts: the environment may be changed only while nothing else
// reads it.
GtkShell::GtkShell(ShellConfig config, ShellOptions options) : Shell(config, std::move(options)) {
  prefer_cpu_painting();
}

GtkShell::~GtkShell() {
  // Jobs still running finish while everything they reach exists.
  close_work_.stop();
  stop_workers();
  closing_.clear();
  signal_sources_.clear();
  main_loop_probe_.reset();
  replies_.clear();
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
  main_loop_probe_ = start_main_loop_probe();
  // A second start hands "activate" to the running instance, which brings its window forward.
  const int status = g_application_run(app, 0, nullptr);
  main_loop_probe_.reset();
  if (!start_failure_.empty()) return Result<int>::failure(start_failure_);
  return status;
}

void GtkShell::dispatch_impl(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        run_work(data);
        return G_SOURCE_REMOVE;
      },
      owned.release(),
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      });
}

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
  if (const auto upload = uploads_.find(reply_id); upload != uploads_.end()) {
    const common::GObjectPtr<WebKitURISchemeRequest> request = std::move(upload->second.request);
    uploads_.erase(upload);
    finish_upload(request.get(), reply_json);
    return;
  }
  const auto found = replies_.find(reply_id);
  if (found == replies_.end()) return;  // the page is gone
  PendingReply pending = std::move(found->second);
  replies_.erase(found);
  auto value = common::GObjectPtr<JSCValue>::adopt(
      jsc_value_new_string(pending.context.get(), reply_json.c_str()));
  webkit_script_message_reply_return_value(pending.reply.get(), value.get());
}

bool GtkShell::is_app_uri(std::string_view uri) const { return Shell::is_app_uri(uri); }

void GtkShell::page_message(PageId page, std::string_view text, ScriptReplyPtr reply,
                            JSCContext* context) {
  const std::uint64_t reply_id = next_reply_++;
  replies_.emplace(reply_id, PendingReply{page, std::move(reply),
                                          common::GObjectPtr<JSCContext>::retain(context)});
  on_page_message(page, text, reply_id);
}

void GtkShell::page_message_refused(ScriptReplyPtr reply, JSCContext* context) {
  const std::string refusal = reply_json(false, std::string(kForeignMessageText));
  auto value = common::GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context, refusal.c_str()));
  webkit_script_message_reply_return_value(reply.get(), value.get());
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

bool GtkShell::page_close_requested(PageId page) {
  if (!options().finish_writes || !windows_.contains(page)) return false;
  if (closing_.contains(page)) return true;  // already on its way
  Closing& closing = closing_[page];
  closing.deadline = std::chrono::steady_clock::now() + kCloseLimit;
  closing.close_timer = run_after(kCloseLimit, [this, page] { finish_close(page); });
  closing.page_timer = run_after(kPageFlushLimit, [this, page] { on_page_flushed(page); });
  windows_.at(page)->flush_page([this, page] { on_page_flushed(page); });
  return true;
}

void GtkShell::on_page_flushed(PageId page) {
  const auto found = closing_.find(page);
  if (found == closing_.end() || found->second.page_flushed) return;
  found->second.page_flushed = true;
  const auto left =
      std::max(kMinimumFinishTime, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       found->second.deadline - std::chrono::steady_clock::now()));
  close_work_.post([this, page, left] {
    options().finish_writes(left);
    dispatch_impl([this, page] { finish_close(page); });
  });
}

void GtkShell::finish_close(PageId page) {
  const auto found = closing_.find(page);
  if (found == closing_.end()) return;
  closing_.erase(found);  // its timers with it
  const auto window = windows_.find(page);
  if (window != windows_.end()) window->second->close_now();
}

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
  if (!closing_.empty() && app_) {
    g_application_quit(G_APPLICATION(app_.get()));
    return;
  }
  close_all_windows();
}

void GtkShell::page_closed(PageId page) {
  on_page_closed(page);
  closing_.erase(page);
  std::erase_if(uploads_, [page](const auto& entry) { return entry.second.page == page; });
  std::erase_if(replies_, [page](const auto& entry) { return entry.second.page == page; });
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

  // The app's scheme is a secure context (crypto.subtle, randomUUID) whose module scripts load
  // with CORS; never "local", under which module scripts fail.
  const std::string scheme(config().ui.scheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<GtkShell*>(data)->on_scheme_request(request);
      },
      this, nullptr);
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
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (method != nullptr && std::string_view(method) == "PUT" && uri != nullptr &&
      std::string_view(uri) == app_origin() + std::string(kUploadPath)) {
    return receive_upload(request);
  }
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
  const std::uint64_t reply_id = next_reply_++;
  uploads_.emplace(
      reply_id,
      PendingUpload{window->first, common::GObjectPtr<WebKitURISchemeRequest>::retain(request)});
  on_page_upload(
      window->first, [body]() { return read_all(body.get()); }, reply_id);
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
