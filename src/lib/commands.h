// The command dispatcher: every application command a page sends (a name
// and a JSON object of arguments) is looked up in one table, its arguments
// are read before the body runs, and the body runs on the main thread or
// as a task of the asynchronous runtime. One row per command.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

using CommandBody = std::function<CommandResult(const CommandCall&)>;

struct Command {
  std::string name;
  Runs runs = Runs::Main;
  CommandBody body;
};

// The application's commands (and, with TALVANE_SHELL_PROBE=1, the
// integration test's probe commands).
const std::vector<Command>& command_table();

// Runs `name` when the table has it, replying once through `respond`;
// returns false without replying for a name the table does not know.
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
  if (auto ok = json::read(*it, value); !ok)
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

}  // namespace talvane
