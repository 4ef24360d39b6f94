#include "lib/commands.h"

#include "blocks/pill_window.h"
#include "lib/config.h"
#include "lib/panic.h"
#include "lib/shell_probe.h"
#include "platform/runtime.h"

namespace talvane {
namespace {

CommandResult cmd_exit(const CommandCall& call) {
  persist_pill_position(call.app.shell());
  call.app.shell().request_exit(0);
  return json::Ordered(nullptr);
}

CommandResult cmd_get_config(const CommandCall&) { return to_json(load_config()); }

std::vector<Command> build_table() {
  std::vector<Command> table = {
      {"cmd_exit", Runs::Main, cmd_exit},
      {"cmd_get_config", Runs::Main, cmd_get_config},
  };
  if (shell_probe_enabled()) add_shell_probe_commands(table);
  return table;
}

}  // namespace

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = build_table();
  return table;
}

std::string error_text(std::string_view error) { return std::string(error); }

bool dispatch_command(const std::vector<Command>& table, AppHandle app, std::string_view name,
                      const json::Ordered& args, shell::Responder respond) {
  const Command* command = nullptr;
  for (const auto& row : table)
    if (row.name == name) command = &row;
  if (!command) return false;

  auto answer = [respond](const CommandResult& result) {
    if (result) respond(json::write_compact(*result));
    else respond(std::unexpected(error_text(result.error())));
  };
  CommandCall call{app, std::string(name), args.is_object() ? args : json::Ordered::object()};
  if (command->runs == Runs::Main) {
    answer(command->body(call));
    return true;
  }
  runtime::post([body = command->body, call = std::move(call), answer] {
    CommandResult result = std::unexpected(std::string("команда прервана"));
    bool finished = run_guarded([&] { result = body(call); });
    answer(finished ? result : CommandResult(std::unexpected(fmt::format("{}: команда прервана", call.name))));
  });
  return true;
}

}  // namespace talvane
