#include "page_channel.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "shell/page_events.h"

namespace velmora::serve {
namespace {

constexpr std::string_view kSender = R"JS(((fetchNow, deliverName) => {
  const lost = "与主机的连接已断开，请刷新页面";
  const refusal = (text) => JSON.stringify({ ok: false, error: text });
  const replies = new Map(); // call number -> resolve(reply text)
  let nextCall = 1;
  let connection = null; // promise of this page's id while the event stream is open
  let hasConnected = false;
  // The messages that register the page's listeners (set by the bridge script): sent first on
  // every new stream after the first, since the host knows a new stream as a new page.
  let listenerMessages = () => [];
  // Browsers allow keepalive requests 64 KiB of bodies in flight in all and fail any request past
  // that; only calls that fit in what is left go as keepalive. A request counts until its answer
  // has been read to the end, which is later than the answer's arrival.
  const keepaliveBudget = 60000;
  let keepaliveInFlight = 0;
  // A page that goes (a reload) leaves the calls it has not had answered, its last writes among
  // them, where the tab's next page finds them: that page reads its boot data again once the
  // host has routed them (GET /api/boot), instead of racing them.
  let isLeaving = false;
  let currentPage = null;
  // Each post names the call posted before it on the same stream: requests can reach the host
  // in any order (a busy host takes up several connections at once), and it runs a page's calls
  // in the order they were made, so a write sent while the one before is unanswered lands after it.
  let lastPosted = { page: null, call: 0 };
  let streamPage = null; // the page id while its event stream is open
  const noteUnanswered = () => {
    if (!isLeaving || currentPage === null) return;
    try {
      const calls = [...replies.keys()];
      sessionStorage.setItem("@CALLS_KEY@", JSON.stringify({ page: currentPage, calls }));
    } catch {
      // no session storage: the next page starts from the boot data it was given
    }
  };
  window.addEventListener("pagehide", () => {
    isLeaving = true;
    noteUnanswered();
  });
  window.addEventListener("pageshow", (event) => {
    isLeaving = false;
    // Back from the page cache without its stream: what it left unanswered will never be.
    if (!event.persisted || streamPage !== null) return;
    for (const resolve of replies.values()) resolve(refusal(lost));
    replies.clear();
  });

  // The events of one read are handed to the page in one delivery, as the window does: one
  // store change and one redraw for all of them. A reply goes after the events before it.
  const deliverEvents = (events) => {
    if (events.length > 0) window[deliverName](events.splice(0));
  };
  const onLine = (line, events) => {
    if (line.startsWith("E ")) {
      for (const event of JSON.parse(line.slice(2))) events.push(event);
    } else if (line.startsWith("R ")) {
      deliverEvents(events);
      const space = line.indexOf(" ", 2);
      const call = Number(line.slice(2, space));
      const resolve = replies.get(call);
      if (resolve === undefined) return;
      replies.delete(call);
      resolve(line.slice(space + 1));
    }
  };

  // The stream ends when the host stops or the connection breaks: every call still waiting is
  // refused, and the next call opens a new stream (the host has cancelled the old one's streams).
  const connect = () =>
    new Promise((resolvePage, rejectPage) => {
      let isOpen = false;
      fetchNow("/api/events", { cache: "no-store" })
        .then(async (response) => {
          if (response.status !== 200 || response.body === null) {
            throw `HTTP ${response.status}: ${(await response.text()).trim()}`;
          }
          const reader = response.body.getReader();
          const decoder = new TextDecoder();
          let pending = "";
          for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            pending += decoder.decode(value, { stream: true });
            const events = [];
            let end;
            while ((end = pending.indexOf("\n")) >= 0) {
              const line = pending.slice(0, end);
              pending = pending.slice(end + 1);
              if (!isOpen && line.startsWith("P ")) {
                isOpen = true;
                streamPage = line.slice(2);
                resolvePage(streamPage);
              } else if (line !== "") {
                onLine(line, events);
              }
            }
            deliverEvents(events);
          }
          throw "the host ended the event stream";
        })
        .catch((error) => {
          connection = null;
          streamPage = null;
          rejectPage(error);
          // A page that is going lost its stream because it goes: its calls may still reach the
          // host and are left unanswered, as the window leaves a closing page's calls, rather
          // than refused (the page would record made-up failures, and send again writes the
          // host may have taken).
          if (isLeaving) return;
          for (const resolve of replies.values()) resolve(refusal(`${lost} (${error})`));
          replies.clear();
        });
    });

  // Posts one message of `page`; resolves with its reply text (a refusal when it fails).
  const post = (page, text) =>
    new Promise((resolve) => {
      const call = nextCall++;
      replies.set(call, resolve);
      currentPage = page;
      noteUnanswered();
      const after = lastPosted.page === page ? lastPosted.call : 0;
      lastPosted = { page, call };
      const headers = {
        "Content-Type": "application/json",
        "@PAGE_HEADER@": page,
        "@CALL_HEADER@": String(call),
      };
      if (after > 0) headers["@AFTER_HEADER@"] = String(after);
      const refuse = (reason) => {
        if (replies.delete(call)) resolve(refusal(reason));
      };
      // The last store write of a tab being closed still reaches the host.
      const bytes = new Blob([text]).size;
      let keepalive = keepaliveInFlight + bytes <= keepaliveBudget;
      if (keepalive) keepaliveInFlight += bytes;
      const sent = () => {
        if (keepalive) keepaliveInFlight -= bytes;
        keepalive = false;
      };
      // A post that failed without an answer may never have left the browser: it goes once more,
      // as a plain request. The host runs a call number once, so one that did arrive is not run
      // again; its reply comes all the same.
      const attempt = (isAgain) => fetchNow("/api/invoke", {
        method: "POST",
        headers,
        body: text,
        keepalive,
      }).then(
        async (response) => {
          const answer = await response.text().catch(() => "");
          sent();
          if (response.status !== 202) refuse(`HTTP ${response.status}: ${answer.trim()}`);
        },
        (error) => {
          sent();
          if (!isAgain && replies.has(call)) return attempt(true);
          refuse(`${lost} (${error})`);
        },
      );
      attempt(false);
    });

  const open = () => {
    const isAgain = hasConnected;
    hasConnected = true;
    const opened = connect();
    if (!isAgain) return opened;
    return opened.then((page) =>
      Promise.all(listenerMessages().map((message) => post(page, message))).then(() => page),
    );
  };

  const send = (text) => {
    // A page that is going loses its event stream as it goes, often before its last writes are
    // made: they go to the page the host knows, which routes a closing page's messages a while
    // longer, instead of waiting for a new stream that will never open.
    if (isLeaving && streamPage === null && currentPage !== null) {
      return post(currentPage, text);
    }
    connection ??= open();
    return connection.then(
      (page) => post(page, text),
      (error) => refusal(`${lost} (${error})`),
    );
  };
  send.setListenerReplay = (messages) => {
    listenerMessages = messages;
  };
  return send;
})(window.fetch.bind(window), @DELIVER@))JS";

void replace_once(std::string& text, std::string_view placeholder, std::string_view value) {
  const std::size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string page_channel_sender() {
  std::string sender(kSender);
  replace_once(sender, "@DELIVER@", nlohmann::json(std::string(shell::kDeliverFunction)).dump());
  replace_once(sender, "@CALL_HEADER@", kCallHeader);
  replace_once(sender, "@PAGE_HEADER@", kPageHeader);
  replace_once(sender, "@AFTER_HEADER@", kAfterHeader);
  replace_once(sender, "@CALLS_KEY@", kUnansweredCallsKey);
  return sender;
}

}  // namespace velmora::serve
