/*
 * Carries calls from a page to the back end, and replies and events the other way. The bridge
 * script numbers each call and keeps its promise; the courier posts the message text to the
 * channel and returns the reply under the same number. On this side take_page_message decodes the
 * text, admit_call checks origin and permissions, and route_call runs a framework operation or
 * hands a command to the hooks. encode_reply gives the result the shape that the script's invoke
 * unpacks. Events travel as scripts that call deliver, and PendingScripts keeps such scripts in
 * order until they are taken.
 */
#include "platform/shell/bridge.h"

#include <algorithm>

#include <fmt/format.h>

namespace talvane::shell {
namespace {

// The page's side. Calls go to the courier as "talvane-bridge-call" events
// (the call's number, a blank and the message as JSON text) and come back
// as "talvane-bridge-reply" events ({id, text} or {id, failed}), all on
// `line`: an element that is never put in the document, so that no script
// but these two ever holds it and no listener on the document (a frame's
// included) sees a call or can make one. The line is handed to the courier once, while both are being
// injected, before any script of the page or of a frame can run: in a
// "talvane-bridge-hello" event on the document (as its relatedTarget),
// dispatched at once and again when a courier that came later asks with
// "talvane-bridge-courier". The courier answers "talvane-bridge-open" on
// the line; from then on neither listens on the document. Calls made
// before that wait.
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  if (window.__TALVANE__ || window.top !== window) return;
  var doc = document;
  var on = EventTarget.prototype.addEventListener;
  var off = EventTarget.prototype.removeEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Custom = CustomEvent;
  var parse = JSON.parse;
  var line = doc.createElement("talvane-bridge");
  var open = false;
  var calls = Object.create(null);
  var waiting = [];
  var nextCall = 1;
  var handlers = Object.create(null);
  var nextId = 1;

  function send(text) {
    if (open) dispatch.call(line, new Custom("talvane-bridge-call", { detail: text }));
    else waiting.push(text);
  }

  function post(message) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      calls[id] = { resolve: resolve, reject: reject };
      send(id + " " + JSON.stringify(message));
    });
  }

  function offer() {
    if (!open) dispatch.call(doc, new MouseEvent("talvane-bridge-hello", { relatedTarget: line }));
  }

  on.call(line, "talvane-bridge-reply", function (event) {
    var reply;
    try { reply = parse(String(event.detail)); } catch (error) { return; }
    var call = reply && calls[reply.id];
    if (!call) return;
    delete calls[reply.id];
    if (typeof reply.failed === "string") call.reject(new Error(reply.failed));
    else call.resolve(String(reply.text));
  });
  on.call(line, "talvane-bridge-open", function () {
    if (open) return;
    open = true;
    off.call(doc, "talvane-bridge-courier", offer);
    var texts = waiting;
    waiting = [];
    texts.forEach(send);
  });
  on.call(doc, "talvane-bridge-courier", offer);
  offer();

  function invoke(name, args) {
    var message = { kind: "invoke", name: String(name), args: args === undefined || args === null ? {} : args };
    return post(message).then(function (text) {
      var reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }

  function unlisten(event, id) {
    var list = handlers[event] || [];
    handlers[event] = list.filter(function (entry) { return entry.id !== id; });
    return invoke("event.unlisten", { event: event }).catch(function () {});
  }

  function listen(event, handler) {
    return invoke("event.listen", { event: String(event) }).then(function () {
      var id = nextId++;
      (handlers[event] = handlers[event] || []).push({ id: id, handler: handler });
      return function () { return unlisten(event, id); };
    });
  }

  function emit(event, payload) {
    return invoke("event.emit", { event: String(event), payload: payload === undefined ? null : payload });
  }

  function deliver(event, payload) {
    (handlers[event] || []).slice().forEach(function (entry) {
      try { entry.handler({ event: event, payload: payload }); }
      catch (error) { setTimeout(function () { throw error; }); }
    });
  }

  Object.defineProperty(window, "__TALVANE__", {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit, deliver: deliver }),
    writable: false, configurable: false, enumerable: false
  });
  post({ kind: "ready" });
})();
)JS";

// The courier: the only script that sees the message channel. It takes
// the first line it is offered, which is the bridge's (above), carries the
// calls that come along it and hands back the back end's replies. It never
// parses a message: the back end reads it, within bounds.
constexpr std::string_view kCourier = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.talvane;
  if (!channel || window.top !== window) return;
  var doc = document;
  var line = null;
  // A message longer than the back end reads (kMaxPageMessageBytes: a text
  // has at least as many UTF-8 bytes as UTF-16 units) is answered here, so
  // the program never receives it; with the back end's own refusal.
  var limit = 1048576;
  var oversized = JSON.stringify({ ok: false, error: "сообщение страницы длиннее 1048576 байт" });

  function carry(event) {
    var call = String(event.detail);
    var blank = call.slice(0, 24).indexOf(" ");
    var id = Number(call.slice(0, blank));
    if (blank < 1 || !(id > 0)) return;
    function answer(reply) {
      reply.id = id;
      line.dispatchEvent(new CustomEvent("talvane-bridge-reply", { detail: JSON.stringify(reply) }));
    }
    var message = call.slice(blank + 1);
    if (message.length > limit) return answer({ text: oversized });
    channel.postMessage(message).then(
      function (text) { answer({ text: String(text) }); },
      function (error) { answer({ failed: String(error && error.message ? error.message : error) }); });
  }

  function take(event) {
    if (line || !(event.relatedTarget instanceof Element)) return;
    line = event.relatedTarget;
    doc.removeEventListener("talvane-bridge-hello", take);
    line.addEventListener("talvane-bridge-call", carry);
    line.dispatchEvent(new CustomEvent("talvane-bridge-open"));
  }
  doc.addEventListener("talvane-bridge-hello", take);
  doc.dispatchEvent(new CustomEvent("talvane-bridge-courier"));
})();
)JS";

// Events whose newest value replaces the earlier ones: PendingScripts::add_event keeps at most one
// waiting entry for each of these names. Adding a name here means its intermediate values may be
// lost while a page loads.
bool is_sample_event(std::string_view event) {
  return event == "rec-level" || event == "models-progress" || event == "update-progress";
}

// Gives an empty error a general text, so the page's rejected promise has something to show.
std::string error_value(std::string_view text) { return text.empty() ? "ошибка" : std::string(text); }

// The framework's own operations, as far as the pages may use them.
std::optional<Reply> run_framework_operation(const CallSite& site, std::string_view name, const json::Ordered& args) {
  // A successful Reply holds JSON text, not a plain string: encode_reply pastes it in unquoted.
  // That is why the names below go through json::quote and an operation without a result answers
  // the four characters null.
  const AppContext& context = site.shell.context();
  // A missing key and a value that is not a string both give nullopt, so callers report them with
  // one message.
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // The payload is optional: without it the event carries null. A present value of whatever JSON
  // type is written back as compact text, ready for event_delivery_script.
  auto payload_arg = [&]() {
    auto it = args.find("payload");
    return it == args.end() ? std::string("null") : json::write_compact(*it);
  };
  auto done = [](const std::expected<void, std::string>& r) -> Reply {
    if (!r) return std::unexpected(r.error());
    return std::string("null");
  };

  if (name == "app.name") return json::quote(context.product_name);
  if (name == "app.version") return json::quote(context.version);
  if (name == "app.identifier") return json::quote(context.identifier);
  // Nothing is registered here. The handlers live in the page's own script, which adds one only
  // after this call succeeds; the call serves to check the permission and the argument.
  if (name == "event.listen" || name == "event.unlisten") {
    if (!text_arg("event")) return std::unexpected(fmt::format("{}: нужен аргумент «event» (строка)", name));
    return std::string("null");
  }
  if (name == "event.emit") {
    auto event = text_arg("event");
    if (!event) return std::unexpected(std::string("event.emit: нужен аргумент «event» (строка)"));
    // Success means that emit_all returned no error; the page then gets null, and otherwise the
    // error text unchanged.
    return done(site.shell.emit_all(*event, payload_arg()));
  }
  if (name == "event.emit_to") {
    auto target = text_arg("target");
    auto event = text_arg("event");
    if (!target || !event)
      return std::unexpected(std::string("event.emit_to: нужны аргументы «target» и «event» (строки)"));
    return done(site.shell.emit_to(*target, *event, payload_arg()));
  }
  // Tells route_call that the name is no known operation, as distinct from a known operation that
  // failed, which returns a Reply holding an error.
  return std::nullopt;
}

}  // namespace

std::string_view bridge_script() { return kScript; }

std::string_view bridge_courier_script() { return kCourier; }

// An empty event name marks the entry as a plain script, which is not counted in events_ and is
// never dropped to make room.
void PendingScripts::add_script(std::string script) { entries_.push_back({std::string(), std::move(script)}); }

// Keeps events_ equal to the number of entries with a non-empty event name. Older samples go
// first, then the oldest event if the queue is still full, and the new one joins at the end, so
// the remaining scripts keep their order.
void PendingScripts::add_event(std::string_view event, std::string script) {
  // An event without a name would look like a plain script in entries_, so it must not be counted
  // as an event.
  if (event.empty()) return add_script(std::move(script));
  // Removal and count belong together, so this may be used only on entries that are events. It
  // returns the iterator after the erased one, because erasing from a deque invalidates the old
  // iterator.
  auto drop = [this](auto it) {
    --events_;
    return entries_.erase(it);
  };
  if (is_sample_event(event)) {
    for (auto it = entries_.begin(); it != entries_.end();) it = it->event == event ? drop(it) : std::next(it);
  }
  // This comes after the samples are dropped: with 64 events waiting, one of them "rec-level", a
  // new "rec-level" first brings the count to 63, and no other event has to go.
  if (events_ == kMaxEvents) {
    // The search cannot come up empty, since events_ is 64 here and counts exactly these entries.
    // Plain scripts ahead of the oldest event are skipped.
    auto oldest = std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.event.empty(); });
    drop(oldest);
  }
  entries_.push_back({std::string(event), std::move(script)});
  ++events_;
}

std::vector<std::string> PendingScripts::take() {
  std::vector<std::string> scripts;
  scripts.reserve(entries_.size());
  for (auto& entry : entries_) scripts.push_back(std::move(entry.script));
  // The entries now hold moved-from strings; clearing them also resets events_, without which
  // later events would be dropped too early.
  clear();
  return scripts;
}

void PendingScripts::clear() {
  entries_.clear();
  events_ = 0;
}

// The event "rec-level" with payload 0.5 becomes
// window.__TALVANE__&&window.__TALVANE__.deliver("rec-level",0.5); and the test in front makes it
// do nothing in a page without the bridge. The payload is pasted in as it is, so it must already
// be JSON text; an empty one is sent as null.
std::string event_delivery_script(std::string_view event, std::string_view payload) {
  return fmt::format("window.__TALVANE__&&window.__TALVANE__.deliver({},{});", json::quote(event),
                     payload.empty() ? std::string_view("null") : payload);
}

// A reply of null becomes {"ok":true,"value":null}. The error is plain text and is quoted here,
// whereas the value must already be valid JSON, or the page's JSON.parse fails and the call is
// rejected with a parse error.
std::string encode_reply(const Reply& reply) {
  if (reply) return R"({"ok":true,"value":)" + *reply + "}";
  return R"({"ok":false,"error":)" + json::quote(error_value(reply.error())) + "}";
}

Result<void> admit_call(const CallSite& site, std::string_view name) {
  // The origin comes first, because allows_command does not look at it.
  if (!site.own_origin) return std::unexpected(std::string("вызов не из страницы приложения отклонён"));
  const PermissionTable& permissions = site.shell.context().permissions;
  const std::string& window = site.from.label();
  // A dot in the name decides which rule applies. "event.listen" needs a grant and is refused by
  // default; "cmd_status" is admitted by default and refused only if the window has a list that
  // lacks it. A command with a dot in its name would therefore be treated as a framework
  // operation.
  if (name.find('.') != std::string_view::npos) {
    if (!permissions.allows(name, window, site.own_origin))
      return std::unexpected(fmt::format("{} не разрешено окну «{}»", shown_name(name), window));
  } else if (!permissions.allows_command(name, window)) {
    return std::unexpected(fmt::format("команда {} не разрешена окну «{}»", shown_name(name), window));
  }
  return {};
}

void route_call(const CallSite& site, std::string_view name, const json::Ordered& args, Responder respond) {
  // take_page_message has the name checked during decoding as well; repeating it here covers
  // callers that come to route_call directly.
  if (auto admitted = admit_call(site, name); !admitted) {
    respond(std::unexpected(admitted.error()));
    return;
  }
  // The script's invoke sends {} when no arguments are given, so this answers calls with an array,
  // a string or another non-object value.
  if (!args.is_object()) {
    respond(std::unexpected(fmt::format("{}: аргументы должны быть объектом", shown_name(name))));
    return;
  }
  if (name.find('.') != std::string_view::npos) {
    auto reply = run_framework_operation(site, name, args);
    // The name can be shown whole: it passed admit_call, so it equals the operation of a grant.
    respond(reply ? std::move(*reply) : std::unexpected(fmt::format("{} здесь не поддерживается", name)));
    return;
  }
  // A hook that returns false must not have answered, since the refusal is sent here through the
  // same responder. One that returns true takes over the duty to answer, at once or later.
  if (!site.hooks.invoke || !site.hooks.invoke(site.from, name, args, respond))
    respond(std::unexpected(fmt::format("команда {} не найдена", shown_name(name))));
}

void take_page_message(const CallSite& site, std::string_view text, const std::function<void()>& ready,
                       Responder respond) {
  // The text is not a call yet: its kind is known only after decoding, and admit_call is handed in
  // so the name can be judged before the rest is used.
  auto message = decode_page_message(text, [&](std::string_view name) { return admit_call(site, name); });
  if (!message) return respond(std::unexpected(message.error()));
  if (message->kind == PageMessage::Kind::Ready) {
    // A page of another origin also gets null for its notice, but `ready` does not run for it.
    if (site.own_origin && ready) ready();
    return respond(std::string("null"));
  }
  route_call(site, message->name, message->args, std::move(respond));
}

}  // namespace talvane::shell
