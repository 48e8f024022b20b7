#include "app_window.h"

#include <array>
#include <cstdio>
#include <vector>

namespace shell::gtk {
namespace {

constexpr const char* kMessageHandler = "velmora";

// Context menu entries that copy, edit or correct; everything else (open, download, back,
// forward, reload, open in new window) would lead the page away and is dropped.
bool keeps_page_in_place(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:  // present only with developer tools
      return true;
    default:
      return false;
  }
}

bool is_separator(WebKitContextMenuItem* item) {
  return webkit_context_menu_item_is_separator(item) != FALSE;
}

// Links that ask for a new browsing context open in the system browser, for these schemes only.
bool opens_externally(const char* uri) {
  common::GCharPtr scheme{g_uri_parse_scheme(uri)};
  if (!scheme) return false;
  static constexpr std::array<const char*, 3> kSchemes = {"http", "https", "mailto"};
  for (const char* allowed : kSchemes) {
    if (g_ascii_strcasecmp(scheme.get(), allowed) == 0) return true;
  }
  return false;
}

GdkPixbuf* icon_pixbuf(const WindowConfig& window) {
  if (window.icon_rgba.size() !=
      static_cast<std::size_t>(window.icon_size) * window.icon_size * 4) {
    return nullptr;
  }
  // The pixels are static data: the bytes object borrows them.
  common::GBytesPtr bytes{g_bytes_new_static(window.icon_rgba.data(), window.icon_rgba.size())};
  return gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, window.icon_size,
                                   window.icon_size, window.icon_size * 4);
}

}  // namespace

std::unique_ptr<AppWindow> AppWindow::create(PageHost& host, GtkApplication* app,
                                             const AppWindowSetup& setup) {
  auto self = std::make_unique<AppWindow>(Private{}, host, setup.id);

  self->content_manager_ =
      common::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // The document script comes with each navigation (set_document_script), carrying the newest
  // boot data.
  self->script_allow_pattern_ = setup.script_allow_pattern;
  webkit_user_content_manager_register_script_message_handler_with_reply(
      self->content_manager_.get(), kMessageHandler, nullptr);

  self->view_ = common::GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", setup.context, "user-content-manager",
      self->content_manager_.get(), "settings", setup.settings, "is-controlled-by-automation",
      setup.controlled_by_automation ? TRUE : FALSE, nullptr)));

  GtkWidget* window = gtk_application_window_new(app);
  self->window_ = common::GObjectPtr<GtkWidget>::retain(window);
  const WindowConfig& config = *setup.window;
  gtk_window_set_title(GTK_WINDOW(window), std::string(config.title).c_str());
  gtk_window_set_role(GTK_WINDOW(window), std::string(config.label).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  if (auto icon = common::GObjectPtr<GdkPixbuf>::adopt(icon_pixbuf(config))) {
    gtk_window_set_icon(GTK_WINDOW(window), icon.get());
  }
  // The minimum inner size: the web view fills the window and never gets smaller than this.
  gtk_widget_set_size_request(GTK_WIDGET(self->view_.get()), config.min_width, config.min_height);
  // Files dropped on the window are not the page's to open.
  gtk_drag_dest_unset(GTK_WIDGET(self->view_.get()));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->view_.get()));

  self->connect_signals();
  gtk_widget_show_all(window);
  return self;
}

AppWindow::~AppWindow() {
  g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  webkit_user_content_manager_unregister_script_message_handler(content_manager_.get(),
                                                                kMessageHandler);
  if (!destroyed_) gtk_widget_destroy(window_.get());
}

void AppWindow::connect_signals() {
  const std::string message_signal =
      std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(content_manager_.get(), message_signal.c_str(), G_CALLBACK(on_script_message),
                   this);
  WebKitWebView* view = view_.get();
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "close", G_CALLBACK(on_page_close), this);
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_.get(), "destroy", G_CALLBACK(on_window_destroy), this);
}

void AppWindow::load(const std::string& uri) { webkit_web_view_load_uri(view_.get(), uri.c_str()); }

void AppWindow::present() {
  if (!destroyed_) gtk_window_present(GTK_WINDOW(window_.get()));
}

void AppWindow::set_document_script(const std::string& script) {
  if (destroyed_) return;
  const std::array<const char*, 2> allow = {script_allow_pattern_->c_str(), nullptr};
  UserScriptPtr user_script{
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr)};
  webkit_user_content_manager_remove_all_scripts(content_manager_.get());
  webkit_user_content_manager_add_script(content_manager_.get(), user_script.get());
  ++script_generation_;
}

void AppWindow::flush_page(std::function<void()> done) {
  // An async function body: its promise is awaited before the callback runs.
  static constexpr std::string_view kFlushBody =
      "const flush = window.__velmoraFlush;\n"
      "if (typeof flush === 'function') await flush();\n"
      "return true;";
  if (destroyed_) return done();
  auto owned = std::make_unique<std::function<void()>>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view_.get(), kFlushBody.data(), static_cast<gssize>(kFlushBody.size()), nullptr, nullptr,
      nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> finish(static_cast<std::function<void()>*>(data));
        GError* raw_error = nullptr;
        auto value = common::GObjectPtr<JSCValue>::adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result,
                                                                  &raw_error));
        common::GErrorPtr error{raw_error};
        if (error) std::fprintf(stderr, "velmora: the page did not flush: %s\n", error->message);
        try {
          (*finish)();
        } catch (...) {
          std::fprintf(stderr, "velmora: closing the window failed\n");
        }
      },
      owned.release());
}

void AppWindow::close_now() {
  if (!destroyed_) gtk_widget_destroy(window_.get());
}

void AppWindow::evaluate(const std::string& script) {
  if (destroyed_) return;
  webkit_web_view_evaluate_javascript(view_.get(), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

gboolean AppWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  ScriptReplyPtr owned_reply{webkit_script_message_reply_ref(reply)};
  JSCContext* context = jsc_value_get_context(value);
  // The message carries no origin: the document that posted it is whatever the view shows.
  const char* uri = webkit_web_view_get_uri(self->view_.get());
  if (uri == nullptr || !self->host_.is_app_uri(uri) || !jsc_value_is_string(value)) {
    self->host_.page_message_refused(std::move(owned_reply), context);
    return TRUE;
  }
  common::GCharPtr text{jsc_value_to_string(value)};
  self->host_.page_message(self->id_, text.get(), std::move(owned_reply), context);
  return TRUE;
}

gboolean AppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Every frame's navigation comes here: only the app's own origin may load.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && self->host_.is_app_uri(uri)) {
        self->host_.page_navigation(self->id_,
                                    common::GObjectPtr<WebKitPolicyDecision>::retain(decision));
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && webkit_navigation_action_is_user_gesture(action) &&
          opens_externally(uri)) {
        g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // What the view cannot show would become a download: refused.
      if (webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
}

GtkWidget* AppWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no page opens a window of its own
}

gboolean AppWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) {
  std::vector<common::GObjectPtr<WebKitContextMenuItem>> kept;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    const bool wanted = is_separator(item)
                            ? !kept.empty() && !is_separator(kept.back().get())
                            : keeps_page_in_place(webkit_context_menu_item_get_stock_action(item));
    if (wanted) kept.push_back(common::GObjectPtr<WebKitContextMenuItem>::retain(item));
  }
  if (!kept.empty() && is_separator(kept.back().get())) kept.pop_back();
  webkit_context_menu_remove_all(menu);
  for (const auto& item : kept) webkit_context_menu_append(menu, item.get());
  return kept.empty() ? TRUE : FALSE;  // TRUE: no menu at all
}

void AppWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->committed_script_generation_ = self->script_generation_;
    self->host_.page_document_changed(self->id_);
  }
  // The document has run its script, which carries the stores' texts: the web view would keep it
  // (several copies, some 60 MB with a long history) for documents to come. The next navigation
  // sets a fresh one anyway; one already decided since this document started keeps its own.
  if (event == WEBKIT_LOAD_FINISHED &&
      self->committed_script_generation_ == self->script_generation_) {
    webkit_user_content_manager_remove_all_scripts(self->content_manager_.get());
  }
}

void AppWindow::on_zoom_changed(GObject* view, GParamSpec*, gpointer) {
  // No zoom: the UI lays itself out at 100 %.
  if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)) != 1.0) {
    webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);
  }
}

gboolean AppWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                          gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void AppWindow::on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  std::fprintf(stderr, "velmora: the web process ended (reason %d)\n", static_cast<int>(reason));
  // A page that keeps crashing is not reloaded forever.
  constexpr int kMaxReloads = 3;
  if (self->crash_reloads_++ < kMaxReloads) webkit_web_view_reload(view);
}

void AppWindow::on_page_close(WebKitWebView*, gpointer data) {
  // The page itself (or a WebDriver session) closes it: at once, as the caller expects.
  auto* self = static_cast<AppWindow*>(data);
  if (!self->destroyed_) gtk_widget_destroy(self->window_.get());
}

gboolean AppWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  // TRUE keeps the window until the host closes it; FALSE lets GTK destroy it now.
  return self->host_.page_close_requested(self->id_) ? TRUE : FALSE;
}

void AppWindow::on_window_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  self->destroyed_ = true;
  self->host_.page_closed(self->id_);  // may schedule this object's deletion; touch nothing after
}

}  // namespace shell::gtk
