// The pages browser mode serves, each connected by one long-lived event stream: what the host
// sends a page (events and command replies, in the order they were produced) waits here until
// that page's stream takes it. Each page has the window's bridge contract: its own listeners, its
// own message router with the shell's permission check, and the host's commands. A page that
// goes away ends its listeners and cancels the streams it started.
//
// Threads: any. The server's worker threads route messages and take lines; the network thread
// emits events and answers stream commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.h"
#include "shell/permissions.h"
#include "shell/shell_config.h"

namespace velmora::serve {

class PageHub : public std::enable_shared_from_this<PageHub> {
 public:
  // `token` is the bridge token the page's script sends with every message.
  PageHub(std::string token, shell::PermissionTable permissions, shell::AppIdentity identity);
  ~PageHub();
  PageHub(const PageHub&) = delete;
  PageHub& operator=(const PageHub&) = delete;

  // The host's commands; set once before the first page opens.
  void set_command_hook(shell::CommandHook hook);
  // Sends an event to every page that listens to it. Never blocks.
  shell::Emitter emitter();

  // A new page; returns its id (random, so one page cannot name another by counting).
  std::string open_page();
  // The page's stream ended: its listeners go and its running streams are cancelled.
  void close_page(const std::string& page);
  // Ends every page's stream (the server is stopping).
  void close_all();

  enum class Routed { accepted, no_such_page };
  // Routes one bridge message of `page`; its reply goes to the page's stream, tagged `call`.
  // A call number the page sent before is accepted and not routed again: the page sends a call
  // once more when its first post failed without an answer, which may have reached the host.
  // A page whose stream ended less than kClosingGrace ago still has its messages routed (the
  // last store write of a closing tab arrives after its stream has gone), but starts no stream
  // and gets no replies. `after` is the call the page posted just before this one: the message
  // waits until that call has been routed (at most kOrderWaitLimit, in case it never comes), so
  // a page's calls are run in the order it made them even when their requests arrive in another.
  Routed route(const std::string& page, std::uint64_t call, std::string_view message_text,
               std::optional<std::uint64_t> after = std::nullopt);

  // Waits at most `limit` until every one of `calls` of `page` has been routed (so what the
  // host does next comes after them); false when time ran out. A page that is neither open nor
  // closing has nothing more to come: true at once.
  bool wait_for_calls(const std::string& page, const std::vector<std::uint64_t>& calls,
                      std::chrono::milliseconds limit);

  // Waits at most `limit` for what the page has to read, as lines (see the event stream format in
  // browser_server.cpp); "" when nothing came, nullopt when the page is closed.
  std::optional<std::string> take(const std::string& page, std::chrono::milliseconds limit);

  std::size_t page_count() const;

  static constexpr std::chrono::seconds kClosingGrace{10};
  static constexpr std::chrono::seconds kOrderWaitLimit{3};

 private:
  struct Page;
  std::shared_ptr<Page> find(const std::string& page) const;
  // The page, open or closing within kClosingGrace; null when there is none.
  std::shared_ptr<Page> find_routable(const std::string& page) const;
  shell::CommandHook page_hook(const std::string& page);

  const std::string token_;
  const shell::PermissionTable permissions_;
  const shell::AppIdentity identity_;
  shell::CommandHook hook_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Page>, std::less<>> pages_;
  // Pages whose stream ended, with when it did (see route()).
  std::map<std::string, std::pair<std::shared_ptr<Page>, std::chrono::steady_clock::time_point>,
           std::less<>>
      closing_;
  bool closed_ = false;
};

// The stream key of a "stream_llm" call's arguments (roundId "-" llmId), or "" when they are not
// texts.
std::string stream_key_of(const shell::Json& args);

}  // namespace velmora::serve
