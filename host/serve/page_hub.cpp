#include "page_hub.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "login.h"
#include "shell/delivery_pace.h"
#include "shell/message_router.h"
#include "shell/outbox.h"
#include "shell/page_events.h"

namespace velmora::serve {
namespace {

constexpr std::string_view kStreamLlm = "stream_llm";
constexpr std::string_view kCancelStream = "cancel_stream";
constexpr std::string_view kPageGoneText = "the page's connection to the host has ended";

// Turns the collected events into one "E" line and empties the vector, so the caller can go on
// collecting. An empty batch adds no line at all.
void append_events(std::string& lines, std::vector<shell::OutgoingEvent>& events,
                   const shell::ListenerRegistry& listeners) {
  if (events.empty()) return;
  const std::string batch = shell::delivery_batch(events, listeners);
  events.clear();
  if (batch.empty()) return;
  lines.append("E ").append(batch).push_back('\n');
}

}  // namespace

struct PageHub::Page {
  explicit Page(shell::MessageRouter r) : router(std::move(r)) {}

  shell::MessageRouter router;
  // Held while a message of the page is routed (listen and unlisten change the listeners) and
  // while its lines are made. Never taken while `queue_mutex` is held.
  std::mutex listeners_mutex;
  shell::ListenerRegistry listeners;
  // Call numbers routed so far (held with `listeners_mutex`): the newest kRememberedCalls, and
  // every number up to `calls_forgotten_up_to` counts as routed too.
  std::set<std::uint64_t> routed_calls;
  std::uint64_t calls_forgotten_up_to = 0;
  std::condition_variable call_routed;  // with `listeners_mutex`

  bool was_routed(std::uint64_t call) const {
    return call <= calls_forgotten_up_to || routed_calls.contains(call);
  }

  // Whether `call` is routed for the first time; from now on it counts as routed.
  bool first_routing_of(std::uint64_t call) {
    if (call <= calls_forgotten_up_to || !routed_calls.insert(call).second) return false;
    if (routed_calls.size() > kRememberedCalls) {
      calls_forgotten_up_to = *routed_calls.begin();
      routed_calls.erase(routed_calls.begin());
    }
    return true;
  }
  // Far more than a page has in flight at once; a call is sent again within moments.
  static constexpr std::size_t kRememberedCalls = 4096;

  std::mutex queue_mutex;
  std::condition_variable queue_changed;
  std::deque<shell::Outgoing> queue;
  bool closed = false;
  std::set<std::string> streams;  // keys of the page's running streams
  // Lines go out together at most once per interval: each write is a task in the page.
  shell::DeliveryPace pace;
};

std::string stream_key_of(const shell::Json& args) {
  if (!args.is_object()) return {};
  const auto round = args.find("roundId");
  const auto llm = args.find("llmId");
  if (round == args.end() || llm == args.end() || !round->is_string() || !llm->is_string()) {
    return {};
  }
  return round->get<std::string>() + "-" + llm->get<std::string>();
}

PageHub::PageHub(std::string token, shell::PermissionTable permissions, shell::AppIdentity identity)
    : token_(std::move(token)), permissions_(std::move(permissions)), identity_(identity) {}

PageHub::~PageHub() { close_all(); }

void PageHub::set_command_hook(shell::CommandHook hook) { hook_ = std::move(hook); }

shell::Emitter PageHub::emitter() {
  // Holds the hub weakly, so an emitter that outlives it does nothing. weak_from_this() yields a
  // live pointer only when the hub is owned by a shared_ptr.
  return [weak = weak_from_this()](std::string_view event, std::string payload_json) {
    const std::shared_ptr<PageHub> hub = weak.lock();
    if (!hub) return;
    std::vector<std::shared_ptr<Page>> pages;
    {
      std::lock_guard lock(hub->mutex_);
      for (const auto& [id, page] : hub->pages_) pages.push_back(page);
    }
    for (const std::shared_ptr<Page>& page : pages) {
      std::lock_guard lock(page->queue_mutex);
      if (page->closed) continue;
      // Queued whether or not the page listens: its listeners are consulted only when take() makes
      // the lines. The payload is copied since each page gets its own item.
      shell::Outgoing item{shell::Outgoing::Kind::event, {std::string(event), payload_json}, {}};
      page->queue.push_back(std::move(item));
      page->queue_changed.notify_all();
    }
  };
}

std::string PageHub::open_page() {
  std::string id = random_hex_secret().value_or("");
  if (id.empty()) return {};
  // Half of the 64 hex digits are kept, which is 16 random bytes.
  id.resize(32);
  shell::MessageRouter router(token_, permissions_, identity_);
  router.set_emitter(emitter());
  router.set_command_hook(page_hook(id));
  auto page = std::make_shared<Page>(std::move(router));
  std::lock_guard lock(mutex_);
  // Checked under the lock that adds the page, so close_all() either finds the page in its list or
  // the page is not added.
  if (closed_) return {};
  pages_.emplace(id, std::move(page));
  return id;
}

std::shared_ptr<PageHub::Page> PageHub::find(const std::string& page) const {
  std::lock_guard lock(mutex_);
  const auto found = pages_.find(page);
  return found == pages_.end() ? nullptr : found->second;
}

shell::CommandHook PageHub::page_hook(const std::string& page_id) {
  // Copies hook_ as it is now; a hook set later would not reach a page already open.
  return [weak = weak_from_this(), page_id, hook = hook_](
             const std::string& name, const shell::Json& args, shell::Responder responder) {
    if (!hook) return false;
    const std::string key = name == kStreamLlm ? stream_key_of(args) : std::string();
    const std::shared_ptr<PageHub> hub = weak.lock();
    if (key.empty() || !hub) return hook(name, args, std::move(responder));
    const std::shared_ptr<Page> page = hub->find(page_id);
    bool is_open = false;
    if (page) {
      std::lock_guard lock(page->queue_mutex);
      // close_page() sets closed and takes the keys under this same lock, so a key is either in
      // the set it takes or the stream is refused here.
      is_open = !page->closed;
      if (is_open) page->streams.insert(key);
    }
    if (!is_open) {
      responder.reject(std::string(kPageGoneText));
      return true;
    }
    // The stream's answer comes when it is over; from then on the page need not cancel it.
    shell::Responder tracked([page, key, responder](bool ok, std::string payload) mutable {
      {
        std::lock_guard lock(page->queue_mutex);
        page->streams.erase(key);
      }
      if (ok) {
        // An empty payload becomes null because Json::parse throws on empty text.
        responder.resolve(payload.empty() ? shell::Json(nullptr) : shell::Json::parse(payload));
      } else {
        responder.reject(std::move(payload));
      }
    });
    return hook(name, args, std::move(tracked));
  };
}

void PageHub::close_page(const std::string& page_id) {
  std::shared_ptr<Page> page;
  {
    std::lock_guard lock(mutex_);
    const auto found = pages_.find(page_id);
    // A second close of the same page ends here, so its streams are cancelled once.
    if (found == pages_.end()) return;
    page = std::move(found->second);
    pages_.erase(found);
    const auto now = std::chrono::steady_clock::now();
    // Expired entries are swept when some page closes, not by a timer, which is why route() checks
    // the age again.
    std::erase_if(closing_,
                  [&](const auto& entry) { return now - entry.second.second > kClosingGrace; });
    if (!closed_) closing_.emplace(page_id, std::make_pair(page, now));
  }
  std::set<std::string> streams;
  {
    std::lock_guard lock(page->queue_mutex);
    page->closed = true;
    page->queue.clear();
    // The keys are moved out so that hook_ runs without the lock, which a stream's answer needs to
    // erase its key.
    streams.swap(page->streams);
    page->queue_changed.notify_all();
  }
  {
    std::lock_guard lock(page->listeners_mutex);
    page->listeners.clear();
  }
  if (!hook_) return;
  for (const std::string& key : streams) {
    // Nobody is left to hear of an error status: the upstream request ends now, head or not.
    hook_(std::string(kCancelStream), shell::Json{{"key", key}, {"immediate", true}},
          shell::Responder([](bool, std::string) {}));
  }
}

void PageHub::close_all() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    closing_.clear();
    // Ids are copied first because close_page() locks mutex_ itself and erases from pages_.
    for (const auto& [id, page] : pages_) ids.push_back(id);
  }
  for (const std::string& id : ids) close_page(id);
}

std::shared_ptr<PageHub::Page> PageHub::find_routable(const std::string& page_id) const {
  if (std::shared_ptr<Page> page = find(page_id)) return page;
  std::lock_guard lock(mutex_);
  const auto found = closing_.find(page_id);
  if (found == closing_.end() ||
      std::chrono::steady_clock::now() - found->second.second > kClosingGrace) {
    return nullptr;
  }
  return found->second.first;
}

bool PageHub::wait_for_calls(const std::string& page_id, const std::vector<std::uint64_t>& calls,
                             std::chrono::milliseconds limit) {
  const std::shared_ptr<Page> page = find_routable(page_id);
  if (!page) return true;
  // Routing holds this lock throughout, so a call seen as routed here has been handed on.
  std::unique_lock lock(page->listeners_mutex);
  return page->call_routed.wait_for(lock, limit, [&] {
    return std::all_of(calls.begin(), calls.end(),
                       [&](std::uint64_t call) { return page->was_routed(call); });
  });
}

PageHub::Routed PageHub::route(const std::string& page_id, std::uint64_t call,
                               std::string_view message_text, std::optional<std::uint64_t> after) {
  const std::shared_ptr<Page> page = find_routable(page_id);
  if (!page) return Routed::no_such_page;
  std::unique_lock routing(page->listeners_mutex);
  if (after && *after < call) {
    page->call_routed.wait_for(routing, kOrderWaitLimit, [&] { return page->was_routed(*after); });
  }
  if (!page->first_routing_of(call)) return Routed::accepted;  // its reply comes from the first
  shell::Responder responder([page, call](bool ok, std::string payload) {
    std::lock_guard lock(page->queue_mutex);
    if (page->closed) return;
    shell::Outgoing item{shell::Outgoing::Kind::reply, {}, {call, shell::reply_json(ok, payload)}};
    page->queue.push_back(std::move(item));
    page->queue_changed.notify_all();
  });
  page->router.route(message_text, page->listeners, std::move(responder));
  page->call_routed.notify_all();
  return Routed::accepted;
}

std::optional<std::string> PageHub::take(const std::string& page_id,
                                         std::chrono::milliseconds limit) {
  const std::shared_ptr<Page> page = find(page_id);
  if (!page) return std::nullopt;
  std::deque<shell::Outgoing> items;
  {
    std::unique_lock lock(page->queue_mutex);
    page->queue_changed.wait_for(lock, limit, [&] { return page->closed || !page->queue.empty(); });
    if (page->closed) return std::nullopt;
    if (!page->queue.empty()) {
      // What comes in meanwhile goes out with these lines, in the same write.
      const std::chrono::milliseconds wait = page->pace.wait_at(shell::DeliveryPace::Clock::now());
      if (wait.count() > 0) page->queue_changed.wait_for(lock, wait, [&] { return page->closed; });
      if (page->closed) return std::nullopt;
      page->pace.delivered_at(shell::DeliveryPace::Clock::now());
    }
    items.swap(page->queue);
  }
  std::string lines;
  std::vector<shell::OutgoingEvent> events;
  std::lock_guard lock(page->listeners_mutex);
  // Every event first, in one line, then the replies in their order: each reply still comes
  // after the events produced before it (as in the window's deliveries).
  for (shell::Outgoing& item : items) {
    if (item.kind == shell::Outgoing::Kind::event) events.push_back(std::move(item.event));
  }
  append_events(lines, events, page->listeners);
  for (const shell::Outgoing& item : items) {
    if (item.kind != shell::Outgoing::Kind::reply) continue;
    lines.append("R ").append(std::to_string(item.reply.reply_id)).push_back(' ');
    lines.append(item.reply.reply_json).push_back('\n');
  }
  return lines;
}

std::size_t PageHub::page_count() const {
  std::lock_guard lock(mutex_);
  return pages_.size();
}

}  // namespace velmora::serve
