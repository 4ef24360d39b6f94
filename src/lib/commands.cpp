/*
 * Connects the command names a page sends to the functions that carry them out. Small wrappers
 * adapt the block functions to one shape, a body that takes the AppHandle and its arguments and
 * gives a CommandResult, and the reply helpers turn results into JSON or an error text.
 * build_table pairs each name with a place to run and a binder, and command_table keeps that one
 * table. dispatch_command finds the row, binds the arguments on the calling thread, then runs the
 * body there or posts it to the runtime, and replies through the responder.
 */
#include "lib/commands.h"

#include <cstdint>

#include "blocks/asr/asr.h"
#include "blocks/messages/commands.h"
#include "blocks/model_notices/model_notices.h"
#include "blocks/models/commands.h"
#include "blocks/pcs.h"
#include "blocks/pill/drag.h"
#include "blocks/polish/polish.h"
#include "blocks/skins/commands.h"
#include "blocks/updates/install.h"
#include "lib/block_seams.h"
#include "lib/dictation_commands.h"
#include "lib/file_bench_commands.h"
#include "lib/model_manager_state.h"
#include "lib/panic.h"
#include "lib/settings_commands.h"
#include "lib/shell_commands.h"
#include "lib/page_probe.h"
#include "lib/shell_probe.h"
#include "platform/runtime.h"

namespace talvane {
namespace {

using Text = std::string;
using OptText = std::optional<std::string>;
using Version = std::uint32_t;
using OptVersion = std::optional<std::uint32_t>;

// Success without a value becomes JSON null, while an error keeps its text unchanged.
CommandResult null_reply(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return json::Ordered(nullptr);
}

// T must be something json::Ordered can be built from directly; a record with its own to_json goes
// through that instead, as in models_status.
template <class T>
CommandResult value_reply(const std::expected<T, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return json::Ordered(*done);
}

// The model commands share the one ModelsServices value of the application.
template <class F>
CommandResult with_models(const AppHandle& app, F body) {
  // Looked up on each call, so a command that arrives while there are no services gets this error
  // text and its body does not run.
  auto services = models_services(app);
  if (!services) return std::unexpected(std::string("менеджер моделей не запущен"));
  // The body runs before with_models returns, which is why the callers' lambdas may capture their
  // arguments by reference.
  return body(*services);
}

// The publisher feeds' snapshots travel as {"pending": ...}.
CommandResult snapshot_reply(const std::expected<MessageSnapshot, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  // The payload function gives JSON text, parsed back here because a reply must be a JSON value.
  // The text has to pass the strict parser: value() throws on a parse error instead of giving an
  // error reply.
  return json::parse_strict(message_snapshot_payload(*done)).value();
}

CommandResult message_status(const AppHandle& app) { return snapshot_reply(cmd_message_status(publisher_env(app))); }

// Replies with the snapshot the action returns, so the page needs no second cmd_message_status
// call to refresh.
CommandResult message_seen(const AppHandle& app, const Text& id) {
  return snapshot_reply(apply_message_action(publisher_env(app), id, MessageAction::Seen));
}

CommandResult message_defer(const AppHandle& app, const Text& id) {
  return snapshot_reply(apply_message_action(publisher_env(app), id, MessageAction::Defer));
}

// An empty optional is a success that means no notice is pending; it is not turned into an error.
CommandResult notice_reply(const std::expected<std::optional<PendingModelNotice>, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return json::parse_strict(model_notice_snapshot_payload(ModelNoticeSnapshot{*done})).value();
}

CommandResult model_notice_status(const AppHandle& app) {
  return notice_reply(cmd_model_notice_status(publisher_env(app)).pending);
}

// The last flag picks the action: true marks the notice as seen, false in model_notice_defer puts
// it off.
CommandResult model_notice_seen(const AppHandle& app, const Text& id, const Version& version) {
  return notice_reply(apply_model_notice_action(publisher_env(app), id, version, true));
}

CommandResult model_notice_defer(const AppHandle& app, const Text& id, const Version& version) {
  return notice_reply(apply_model_notice_action(publisher_env(app), id, version, false));
}

CommandResult models_status(const AppHandle& app) {
  // The return type is spelled out because the returns have different types, std::unexpected and
  // JSON, and a lambda cannot deduce one from both.
  return with_models(app, [](const ModelsServices& s) -> CommandResult {
    auto status = cmd_models_status(s);
    if (!status) return std::unexpected(status.error());
    return to_json(*status);
  });
}

CommandResult models_download(const AppHandle& app, const Text& id) {
  return with_models(app, [&](const ModelsServices& s) { return null_reply(cmd_models_download(s, id)); });
}

CommandResult models_cancel(const AppHandle& app) {
  return with_models(app, [](const ModelsServices& s) { return null_reply(cmd_models_cancel(s)); });
}

// An absent or null version arrives as an empty optional and is passed on as such, while
// models_select requires a number.
CommandResult models_activate(const AppHandle& app, const Text& id, const OptVersion& version) {
  return with_models(app, [&](const ModelsServices& s) { return null_reply(cmd_models_activate(s, id, version)); });
}

CommandResult models_select(const AppHandle& app, const Text& id, const Version& version, const bool& clear_manual) {
  return with_models(
      app, [&](const ModelsServices& s) { return null_reply(cmd_models_select(s, id, version, clear_manual)); });
}

CommandResult models_delete(const AppHandle& app, const Text& id, const OptVersion& version) {
  return with_models(app, [&](const ModelsServices& s) { return value_reply(cmd_models_delete(s, id, version)); });
}

CommandResult prewarm(const AppHandle& app) {
  return with_models(app, [](const ModelsServices& s) { return value_reply(cmd_prewarm(s)); });
}

CommandResult asr_loaded(const AppHandle&) { return json::Ordered(cmd_asr_loaded()); }

CommandResult list_models(const AppHandle&, const Text& base_url, const OptText& api_key) {
  return value_reply(cmd_list_models(base_url, api_key));
}

// dump and parse carry the status into Ordered, which then keeps the key order of the dumped text.
CommandResult pcs_status(const AppHandle&) {
  auto status = cmd_pcs_status();
  if (!status) return std::unexpected(status.error());
  // Built on the fly: its keys stay in byte order.
  return json::Ordered::parse(status->dump());
}

CommandResult list_skins(const AppHandle&) { return skins::cmd_list_skins(skins::skin_registry()); }
CommandResult set_skin(const AppHandle& app, const Text& id) {
  return skins::cmd_set_skin(skins::skin_registry(), app.shell(), id);
}
CommandResult active_skin(const AppHandle&) { return skins::cmd_active_skin(skins::skin_registry()); }
CommandResult list_pill_designs(const AppHandle&) { return skins::cmd_list_pill_designs(skins::skin_registry()); }
CommandResult set_pill_design(const AppHandle& app, const Text& id) {
  return skins::cmd_set_pill_design(skins::skin_registry(), app.shell(), id);
}
CommandResult active_pill_design(const AppHandle&) { return skins::cmd_active_pill_design(skins::skin_registry()); }
CommandResult start_pill_drag(const AppHandle& app) {
  return null_reply(cmd_start_pill_drag(app.shell(), runtime::spawn));
}

CommandResult update_check(const AppHandle& app) { return to_json(run_update_check(update_env_of(app))); }
CommandResult update_install(const AppHandle& app) { return null_reply(install_pending_update(update_env_of(app))); }
CommandResult update_relaunch(const AppHandle& app) { return null_reply(cmd_update_relaunch(update_env_of(app))); }

// Every command of the application. A row without a body belongs to a
// block that is not part of the application yet; its name is not answered.
std::vector<Command> build_table() {
  // Types and keys pair up by position, and the keys are the JSON names the page uses: in
  // cmd_models_select, "clearManual" fills clear_manual. Too many keys fail to compile, but a
  // short list compiles and leaves null key pointers, so add a type and its key together. A
  // Runs::Main body holds up the main thread until it returns; a Runs::Task body must not count on
  // being on that thread.
  std::vector<Command> table = {
      {"cmd_exit", Runs::Main, no_args(cmd_exit)},
      {"cmd_status", Runs::Main, no_args(cmd_status)},
      {"cmd_toggle", Runs::Main, no_args(cmd_toggle)},
      {"cmd_prewarm", Runs::Task, no_args(prewarm)},
      {"cmd_set_skin", Runs::Main, with_args<Text>({"id"}, set_skin)},
      {"cmd_set_flags", Runs::Main,
       with_args<std::optional<bool>, std::optional<bool>, OptText>({"polish", "autoPaste", "language"},
                                                                    cmd_set_flags)},
      {"cmd_get_config", Runs::Main, no_args(cmd_get_config)},
      {"cmd_asr_loaded", Runs::Main, no_args(asr_loaded)},
      {"cmd_pcs_status", Runs::Main, no_args(pcs_status)},
      {"cmd_list_skins", Runs::Main, no_args(list_skins)},
      {"cmd_save_config", Runs::Main, with_args<Config, OptText>({"cfg", "apiKey"}, cmd_save_config)},
      {"cmd_has_api_key", Runs::Main, no_args(cmd_has_api_key)},
      {"cmd_get_api_key", Runs::Main, no_args(cmd_get_api_key)},
      {"cmd_list_models", Runs::Task, with_args<Text, OptText>({"baseUrl", "apiKey"}, list_models)},
      {"cmd_active_skin", Runs::Main, no_args(active_skin)},
      {"cmd_update_check", Runs::Task, no_args(update_check)},
      {"cmd_message_seen", Runs::Main, with_args<Text>({"id"}, message_seen)},
      {"cmd_check_hotkey", Runs::Main, with_args<Text>({"combo"}, cmd_check_hotkey)},
      {"cmd_clear_api_key", Runs::Main, no_args(cmd_clear_api_key)},
      {"cmd_models_status", Runs::Task, no_args(models_status)},
      {"cmd_models_download", Runs::Task, with_args<Text>({"id"}, models_download)},
      {"cmd_models_cancel", Runs::Task, no_args(models_cancel)},
      {"cmd_models_activate", Runs::Task, with_args<Text, OptVersion>({"id", "version"}, models_activate)},
      {"cmd_models_select", Runs::Task,
       with_args<Text, Version, bool>({"id", "version", "clearManual"}, models_select)},
      {"cmd_models_delete", Runs::Task, with_args<Text, OptVersion>({"id", "version"}, models_delete)},
      {"cmd_message_defer", Runs::Main, with_args<Text>({"id"}, message_defer)},
      {"cmd_run_benchmark", Runs::Task, no_args(run_benchmark)},
      {"cmd_autostart_get", Runs::Main, no_args(cmd_autostart_get)},
      {"cmd_autostart_set", Runs::Main, with_args<bool>({"enable"}, cmd_autostart_set)},
      {"cmd_update_install", Runs::Task, no_args(update_install)},
      {"cmd_message_status", Runs::Main, no_args(message_status)},
      {"cmd_recording_state", Runs::Main, no_args(cmd_recording_state)},
      {"cmd_update_relaunch", Runs::Task, no_args(update_relaunch)},
      {"cmd_set_pill_design", Runs::Main, with_args<Text>({"id"}, set_pill_design)},
      {"cmd_start_pill_drag", Runs::Main, no_args(start_pill_drag)},
      {"cmd_cancel_recording", Runs::Main, no_args(cmd_cancel_recording)},
      {"cmd_transcribe_state", Runs::Main, no_args(transcribe_state)},
      {"cmd_model_notice_seen", Runs::Main, with_args<Text, Version>({"id", "version"}, model_notice_seen)},
      {"cmd_model_notice_defer", Runs::Main, with_args<Text, Version>({"id", "version"}, model_notice_defer)},
      {"cmd_list_pill_designs", Runs::Main, no_args(list_pill_designs)},
      {"cmd_toggle_pill_polish", Runs::Main, no_args(cmd_toggle_pill_polish)},
      {"cmd_active_pill_design", Runs::Main, no_args(active_pill_design)},
      {"cmd_model_notice_status", Runs::Main, no_args(model_notice_status)},
      {"cmd_recording_started_at", Runs::Main, no_args(cmd_recording_started_at)},
      {"cmd_pick_transcribe_file", Runs::Main, no_args(pick_transcribe_file)},
      {"cmd_cancel_transcribe_file", Runs::Main, no_args(cmd_cancel_transcribe_file)},
  };
  // Probe rows go in last, and the lookup keeps the last row with a matching name, so a row
  // appended here under an existing name would take its place.
  if (shell_probe_enabled()) add_shell_probe_commands(table);
  if (page_probe_enabled()) add_page_probe_commands(table);
  return table;
}

}  // namespace

const std::vector<Command>& command_table() {
  // Built on the first call, with thread-safe initialisation by the language. The probe switches
  // are therefore read once, and changing them later does not alter the table.
  static const std::vector<Command> table = build_table();
  return table;
}

std::string error_text(std::string_view error) { return std::string(error); }

// True means a row with a body was found, even if its arguments are bad or the body fails, since
// the error travels in the reply. False means respond was not called, so the caller has to answer
// an unknown name itself.
bool dispatch_command(const std::vector<Command>& table, AppHandle app, std::string_view name,
                      const json::Ordered& args, shell::Responder respond) {
  // The pointer refers into table but is not captured by the posted task, so the table need only
  // live until this call returns.
  const Command* command = nullptr;
  for (const auto& row : table)
    if (row.name == name) command = &row;
  if (!command || !command->bind) return false;

  // Holds respond by value because the copy inside a posted task outlives this call.
  auto answer = [respond](const CommandResult& result) {
    if (result) respond(json::write_compact(*result));
    else respond(std::unexpected(error_text(result.error())));
  };
  // Arguments that are not an object, such as null, become an empty one, since the readers search
  // by key. cmd_set_skin sent with null then gets the error naming the missing "id", while
  // commands without arguments still run.
  const CommandCall call{app, std::string(name), args.is_object() ? args : json::Ordered::object()};
  // Arguments are read here even for Runs::Task. The bound body owns its values and AppHandle, so
  // it does not depend on args later.
  auto body = command->bind(call);
  if (!body) {
    answer(std::unexpected(body.error()));
    return true;
  }
  // Runs on the calling thread, so dispatch_command must itself be called on the main thread for
  // Runs::Main to hold.
  if (command->runs == Runs::Main) {
    answer((*body)());
    return true;
  }
  runtime::post([body = std::move(*body), name = call.name, answer] {
    // Starts as an error and is overwritten when the body returns. If the body throws and
    // run_guarded contains the exception, the page still gets a reply, for example "cmd_prewarm:
    // команда прервана".
    CommandResult result = std::unexpected(fmt::format("{}: команда прервана", name));
    (void)run_guarded([&] { result = body(); });
    answer(result);
  });
  return true;
}

}  // namespace talvane
