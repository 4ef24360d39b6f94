#include "platform/shell/bridge.h"

#include <fmt/format.h>

namespace talvane::shell {
namespace {

constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  if (window.__TALVANE__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.talvane) return;
  var channel = window.webkit.messageHandlers.talvane;
  var handlers = Object.create(null);
  var nextId = 1;

  function post(message) { return channel.postMessage(JSON.stringify(message)); }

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

std::string error_value(std::string_view text) { return text.empty() ? "ошибка" : std::string(text); }

// The framework's own operations, as far as the pages may use them.
std::optional<Reply> run_framework_operation(const CallSite& site, std::string_view name, const json::Ordered& args) {
  const AppContext& context = site.shell.context();
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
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
  if (name == "event.listen" || name == "event.unlisten") {
    if (!text_arg("event")) return std::unexpected(fmt::format("{}: нужен аргумент «event» (строка)", name));
    return std::string("null");
  }
  if (name == "event.emit") {
    auto event = text_arg("event");
    if (!event) return std::unexpected(std::string("event.emit: нужен аргумент «event» (строка)"));
    return done(site.shell.emit_all(*event, payload_arg()));
  }
  if (name == "event.emit_to") {
    auto target = text_arg("target");
    auto event = text_arg("event");
    if (!target || !event)
      return std::unexpected(std::string("event.emit_to: нужны аргументы «target» и «event» (строки)"));
    return done(site.shell.emit_to(*target, *event, payload_arg()));
  }
  return std::nullopt;
}

}  // namespace

std::string_view bridge_script() { return kScript; }

std::string event_delivery_script(std::string_view event, std::string_view payload) {
  return fmt::format("window.__TALVANE__&&window.__TALVANE__.deliver({},{});", json::quote(event),
                     payload.empty() ? std::string_view("null") : payload);
}

std::string encode_reply(const Reply& reply) {
  if (reply) return R"({"ok":true,"value":)" + *reply + "}";
  return R"({"ok":false,"error":)" + json::quote(error_value(reply.error())) + "}";
}

Result<PageMessage> decode_page_message(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::unexpected(std::string("сообщение страницы не читается"));
  PageMessage message;
  auto kind = parsed->find("kind");
  if (kind == parsed->end() || !kind->is_string()) return std::unexpected(std::string("сообщение без вида"));
  if (*kind == "ready") {
    message.kind = PageMessage::Kind::Ready;
    return message;
  }
  if (*kind != "invoke") return std::unexpected(std::string("неизвестный вид сообщения"));
  auto name = parsed->find("name");
  auto args = parsed->find("args");
  if (name == parsed->end() || !name->is_string()) return std::unexpected(std::string("вызов без имени"));
  message.name = name->get<std::string>();
  message.args = args == parsed->end() ? json::Ordered::object() : *args;
  return message;
}

void route_call(const CallSite& site, std::string_view name, const json::Ordered& args, Responder respond) {
  if (!site.own_origin) {
    respond(std::unexpected(std::string("вызов не из страницы приложения отклонён")));
    return;
  }
  if (!args.is_object()) {
    respond(std::unexpected(fmt::format("{}: аргументы должны быть объектом", name)));
    return;
  }
  if (name.find('.') != std::string_view::npos) {
    if (!site.shell.context().permissions.allows(name, site.from.label(), site.own_origin)) {
      respond(std::unexpected(fmt::format("{} не разрешено окну «{}»", name, site.from.label())));
      return;
    }
    auto reply = run_framework_operation(site, name, args);
    respond(reply ? std::move(*reply) : std::unexpected(fmt::format("{} здесь не поддерживается", name)));
    return;
  }
  if (!site.hooks.invoke || !site.hooks.invoke(site.from, name, args, respond))
    respond(std::unexpected(fmt::format("команда {} не найдена", name)));
}

}  // namespace talvane::shell
