// The script bridge between the pages and the back end, shared by both
// shell back ends.
//
// Every page of the application's own origin gets, before its own scripts
// run, the global object `window.__TALVANE__`:
//   invoke(name, args) → Promise of the JSON result; rejected with the
//                        error text. `name` is an application command
//                        ("cmd_status") or a framework operation
//                        ("event.listen", "app.version", …).
//   listen(name, handler) → Promise of an unlisten function; the handler
//                        receives {event, payload} for each back-end event.
//   emit(name, payload)  → Promise; sends an event to every window.
// Calls from any other origin are answered with an error and run nothing.
#pragma once

#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/shell/shell.h"

namespace talvane::shell {

// The name of the page's message channel (window.webkit.messageHandlers.*).
inline constexpr const char* kBridgeChannel = "talvane";

// The script injected into every page before its own scripts.
std::string_view bridge_script();

// The script that hands one event to a page's listeners.
std::string event_delivery_script(std::string_view event, std::string_view payload);

// A reply as the page's channel carries it: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}.
std::string encode_reply(const Reply& reply);

// A message the page posted: an invocation, or the notice that its bridge
// is in place.
struct PageMessage {
  enum class Kind { Invoke, Ready };
  Kind kind = Kind::Invoke;
  std::string name;
  json::Ordered args;
};
Result<PageMessage> decode_page_message(std::string_view text);

struct CallSite {
  Shell& shell;
  Window& from;
  bool own_origin;  // the calling page is of the application's own origin
  const Hooks& hooks;
};

// Checks and runs one call from a page; replies exactly once through
// `respond` (now, or later from a task).
void route_call(const CallSite& site, std::string_view name, const json::Ordered& args, Responder respond);

}  // namespace talvane::shell
