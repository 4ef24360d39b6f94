// The script bridge between the pages and the back end, shared by both
// shell back ends.
//
// The top frame of every page of the application's own origin gets, before
// its own scripts run, the global object `window.__TALVANE__`:
//   invoke(name, args) → Promise of the JSON result; rejected with the
//                        error text. `name` is an application command
//                        ("cmd_status") or a framework operation
//                        ("event.listen", "app.version", …).
//   listen(name, handler) → Promise of an unlisten function; the handler
//                        receives {event, payload} for each back-end event.
//   emit(name, payload)  → Promise; sends an event to every window, if the
//                        window's permissions grant "event.emit".
// Every call, commands and framework operations alike, is checked against
// the calling window's permissions (AppContext::permissions); calls from any
// other origin are answered with an error and run nothing.
//
// Only the top frame of our own page can reach the back end. The message
// channel lives in a script world of its own (kBridgeWorld), which no page
// script can enter; a courier injected there in the top frame alone carries
// the page's calls. They reach it as DOM events on an element that only the
// bridge and the courier hold (bridge.cpp), never on a document: a frame,
// even one of our own origin that can touch the top document, has no way in.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/shell/page_message.h"
#include "platform/shell/shell.h"

namespace talvane::shell {

// The name of the message channel (window.webkit.messageHandlers.* of
// kBridgeWorld only).
inline constexpr const char* kBridgeChannel = "talvane";

// The script world that holds the message channel and the courier.
inline constexpr const char* kBridgeWorld = "talvane-bridge";

// The script injected into the top frame of every page before its own
// scripts: `window.__TALVANE__`.
std::string_view bridge_script();

// The courier, injected into the top frame's kBridgeWorld.
std::string_view bridge_courier_script();

// The script that hands one event to a page's listeners.
std::string event_delivery_script(std::string_view event, std::string_view payload);

// A reply as the page's channel carries it: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}.
std::string encode_reply(const Reply& reply);

// Scripts for a page whose bridge is not in place yet, in the order they
// came. Events are bounded, so a page that never says it is ready cannot
// make the queue grow without end: of a level or progress sample only the
// newest waits, and of all events the newest kMaxEvents (64). Other scripts
// (skin, page probe) come once per page load or per request and all wait.
class PendingScripts {
 public:
  static constexpr std::size_t kMaxEvents = 64;

  void add_script(std::string script);
  void add_event(std::string_view event, std::string script);
  // Every waiting script in order; the queue is empty afterwards.
  std::vector<std::string> take();
  void clear();
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string event;  // empty: not an event
    std::string script;
  };
  std::deque<Entry> entries_;
  std::size_t events_ = 0;
};

struct CallSite {
  Shell& shell;
  Window& from;
  bool own_origin;  // the calling page is of the application's own origin
  const Hooks& hooks;
};

// Whether the calling page may make a call of this name: its refusal, when
// not. Refusals show the name by its beginning only.
Result<void> admit_call(const CallSite& site, std::string_view name);

// Checks and runs one call from a page; replies exactly once through
// `respond` (now, or later from a task).
void route_call(const CallSite& site, std::string_view name, const json::Ordered& args, Responder respond);

// Reads one message the page posted (page_message.h) and answers it exactly
// once: a call's name is checked as soon as it has been read, then the call
// is routed; the notice that the page's bridge is in place runs `ready` when
// the page is our own, and is answered null.
void take_page_message(const CallSite& site, std::string_view text, const std::function<void()>& ready,
                       Responder respond);

}  // namespace talvane::shell
