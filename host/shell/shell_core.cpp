#include "shell/shell_core.h"

#include <sys/random.h>

#include <array>
#include <cstdio>
#include <exception>

#include "shell/bridge_script.h"

namespace shell {
namespace {

// 128 random bits as hex: the bridge's proof that a message comes from the injected script.
std::string random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  std::string token;
  token.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    std::array<char, 3> hex{};
    std::snprintf(hex.data(), hex.size(), "%02x", byte);
    token.append(hex.data(), 2);
  }
  return token;
}

}  // namespace

ShellCore::ShellCore(ShellConfig config, ShellOptions options)
    : config_(config), options_(std::move(options)), token_(random_token()) {
  auto built = PermissionTable::build(config_.granted_operations);
  if (!built) {
    start_error_ = built.error();
    return;
  }
  router_.emplace(token_, std::move(built.value()), config_.identity);
  router_->set_emitter(emitter());
}

void ShellCore::set_command_hook(CommandHook hook) {
  if (router_) router_->set_command_hook(std::move(hook));
}

void ShellCore::set_scheme_handler(SchemeHandler handler) { scheme_handler_ = std::move(handler); }

Emitter ShellCore::emitter() {
  return [this](std::string_view event, std::string payload_json) {
    if (outbox_.push_event(event, std::move(payload_json))) schedule_drain_impl();
  };
}

void ShellCore::dispatch(std::function<void()> work) {
  if (work) dispatch_impl(std::move(work));
}

void ShellCore::quit() { quit_impl(); }

Result<int> ShellCore::run() {
  if (!start_error_.empty()) return Result<int>::failure(start_error_);
  if (!scheme_handler_) return Result<int>::failure("no handler serves the UI scheme");
  return run_impl();
}

void ShellCore::set_fixed_boot(const Json& boot) {
  fixed_boot_json_ = boot.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ShellCore::document_script(std::string_view sender_expression) const {
  std::string boot_json = fixed_boot_json_;
  if (options_.document_boot) {
    // Whatever goes wrong here, the document still loads, with the fixed boot data.
    try {
      boot_json = join_json_objects(boot_json, options_.document_boot());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "velmora: boot data incomplete: %s\n", error.what());
    }
  }
  return shell::bridge_script(
      {.token = token_, .boot_json = boot_json, .sender_expression = sender_expression});
}

std::string ShellCore::app_origin() const {
#if VELMORA_DEV_SERVER
  // Development builds load the UI from the dev server: its origin is the app's origin then.
  std::string_view url = config_.ui.dev_server_url;
  while (url.ends_with('/')) url.remove_suffix(1);
  if (!url.empty()) return std::string(url);
#endif
  return std::string(config_.ui.scheme) + "://" + std::string(config_.ui.host);
}

std::string ShellCore::app_start_uri() const { return app_origin() + "/"; }

bool ShellCore::is_app_uri(std::string_view uri) const {
  const std::string origin = app_origin();
  if (!uri.starts_with(origin)) return false;
  const std::string_view rest = uri.substr(origin.size());
  // "velmora://app" alone, or followed by a path, query or fragment; never "velmora://app.evil".
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Responder ShellCore::reply_to(std::uint64_t reply_id) {
  return Responder([this, reply_id](bool ok, std::string payload) {
    if (outbox_.push_reply(reply_id, reply_json(ok, payload))) schedule_drain_impl();
  });
}

void ShellCore::on_page_message(PageId page, std::string_view message_text,
                                std::uint64_t reply_id) {
  Responder responder = reply_to(reply_id);
  if (!router_) return responder.reject(start_error_);
  if (message_text.size() >= kLargeMessageBytes || messages_on_worker_ > 0) {
    route_on_worker(
        page, [text = std::string(message_text)]() mutable { return std::move(text); },
        std::move(responder));
    return;
  }
  router_->route(message_text, pages_[page], std::move(responder));
}

void ShellCore::on_page_upload(PageId page, MessageSource read_body, std::uint64_t reply_id) {
  Responder responder = reply_to(reply_id);
  if (!router_) return responder.reject(start_error_);
  route_on_worker(page, std::move(read_body), std::move(responder));
}

void ShellCore::route_on_worker(PageId page, MessageSource source, Responder responder) {
  ++messages_on_worker_;
  inbound_work_.post(
      [this, page, source = std::move(source), responder = std::move(responder)]() mutable {
        std::optional<MessageRouter::ShellOperation> operation;
        {
          std::optional<std::string> text = source();
          if (!text) {
            responder.reject("the message could not be read");
          } else {
            operation = router_->route_off_main(*text, responder);
          }
        }  // a large text is freed here, not on the main thread
        if (!operation) {
          dispatch_impl([this] { --messages_on_worker_; });
          return;
        }
        // A shell operation needs the page's listeners: it runs on the main thread, and the
        // messages behind it wait until it has, so their effects keep the page's order.
        auto ran = std::make_shared<bool>(false);
        dispatch_impl([this, page, operation = std::move(*operation), responder, ran]() mutable {
          --messages_on_worker_;
          router_->run_on_main(operation, pages_[page], responder);
          std::lock_guard lock(handoff_mutex_);
          *ran = true;
          handoff_done_.notify_all();
        });
        std::unique_lock lock(handoff_mutex_);
        handoff_done_.wait(lock, [&] { return *ran || workers_stopping_; });
      });
}

void ShellCore::stop_workers() {
  {
    std::lock_guard lock(handoff_mutex_);
    workers_stopping_ = true;
    handoff_done_.notify_all();
  }
  inbound_work_.stop();
  page_work_.stop();
}

void ShellCore::on_page_document_changed(PageId page) { pages_[page].clear(); }

void ShellCore::on_page_closed(PageId page) { pages_.erase(page); }

bool ShellCore::drain_outbox() {
  pace_.delivered_at(DeliveryPace::Clock::now());
  Outbox::Batch batch = outbox_.take();
  // Every event of the batch in one delivery, then the replies in their order: each reply still
  // comes after the events produced before it, and a round's streams ending one after another
  // (each end followed by its command's reply) cost the page one script call, not one each.
  std::vector<OutgoingEvent> events;
  events.reserve(batch.items.size());
  for (Outgoing& item : batch.items) {
    if (item.kind == Outgoing::Kind::event) events.push_back(std::move(item.event));
  }
  deliver(events);
  for (const Outgoing& item : batch.items) {
    if (item.kind == Outgoing::Kind::reply) reply_impl(item.reply.reply_id, item.reply.reply_json);
  }
  return batch.more;
}

void ShellCore::deliver(std::vector<OutgoingEvent>& events) {
  if (events.empty()) return;
  for (const auto& [page, listeners] : pages_) {
    const std::string script = delivery_script(events, listeners);
    if (!script.empty()) eval_impl(page, script);
  }
  events.clear();
}

}  // namespace shell
