// The command dispatcher: every application command a page sends (a name
// and a JSON object of arguments) is looked up in one table, its arguments
// are read before the body runs, and the body runs on the main thread or
// as a task of the asynchronous runtime. One row per command.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/app_handle.h"
#include "platform/json.h"

namespace talvane {

enum class Runs { Main, Task };

// A body's reply: a JSON value, or the error text the page receives.
using CommandResult = std::expected<json::Ordered, std::string>;

struct CommandCall {
  AppHandle app;
  std::string name;
  json::Ordered args;  // always an object
};

// A body with its arguments already read.
using BoundCommand = std::function<CommandResult()>;
// Reads the arguments of a call and binds the body to them; an argument
// that is missing or of the wrong type gives an error naming the command
// and the key, and the body is not bound.
using CommandBinder = std::function<std::expected<BoundCommand, std::string>(const CommandCall&)>;

struct Command {
  std::string name;
  Runs runs = Runs::Main;
  // Empty while the block that owns the body is not part of the
  // application: the name is then not answered.
  CommandBinder bind;
};

// The application's commands (and, with TALVANE_SHELL_PROBE=1, the
// integration test's probe commands).
const std::vector<Command>& command_table();

// Runs `name` when the table has a body for it, replying once through
// `respond`; returns false without replying otherwise.
bool dispatch_command(const std::vector<Command>& table, AppHandle app, std::string_view name,
                      const json::Ordered& args, shell::Responder respond);

// The reply's error value for a body's error text.
std::string error_text(std::string_view error);

// Argument readers: a missing argument or one of the wrong JSON type gives
// an error text naming the command and the argument.
template <class T>
std::expected<T, std::string> required_arg(const CommandCall& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end())
    return std::unexpected(fmt::format("{}: нет обязательного аргумента «{}»", call.name, key));
  T value{};
  using json::read;  // records (Config, …) bring their own read, found by their namespace
  if (auto ok = read(*it, value); !ok)
    return std::unexpected(fmt::format("{}: аргумент «{}»: {}", call.name, key, ok.error()));
  return value;
}

// Absent or null: none.
template <class T>
std::expected<std::optional<T>, std::string> optional_arg(const CommandCall& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) return std::optional<T>{};
  auto value = required_arg<T>(call, key);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

namespace detail {

template <class T>
struct ArgReader {
  static std::expected<T, std::string> read(const CommandCall& call, const char* key) {
    return required_arg<T>(call, key);
  }
};
template <class T>
struct ArgReader<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> read(const CommandCall& call, const char* key) {
    return optional_arg<T>(call, key);
  }
};

template <class... A, class F, std::size_t... I>
std::expected<BoundCommand, std::string> bind_each(const CommandCall& call,
                                                   const std::array<const char*, sizeof...(A)>& keys,
                                                   const F& body, std::index_sequence<I...>) {
  // Braced initialisation reads the keys in their order: the first bad one
  // is the one reported.
  std::tuple<std::expected<A, std::string>...> read{detail::ArgReader<A>::read(call, keys[I])...};
  std::optional<std::string> error;
  ((error || std::get<I>(read) ? void() : void(error = std::get<I>(read).error())), ...);
  if (error) return std::unexpected(std::move(*error));
  return BoundCommand([app = call.app, body, values = std::make_tuple(std::move(*std::get<I>(read))...)] {
    return body(app, std::get<I>(values)...);
  });
}

}  // namespace detail

// A binder for a body `CommandResult(const AppHandle&, const A&...)` whose
// arguments are read from `keys` in order; an argument of type
// std::optional<T> may be absent or null.
template <class... A, class F>
CommandBinder with_args(std::array<const char*, sizeof...(A)> keys, F body) {
  return [keys, body](const CommandCall& call) {
    return detail::bind_each<A...>(call, keys, body, std::index_sequence_for<A...>{});
  };
}

template <class F>
CommandBinder no_args(F body) {
  return with_args<>({}, std::move(body));
}

}  // namespace talvane
