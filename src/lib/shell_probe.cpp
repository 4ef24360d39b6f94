/*
 * Gives the integration test a way to drive the pages from inside and to follow them through the
 * log. The page scripts call the probe's commands over the same bridge as ordinary pages do, and
 * cmd_probe_log turns their findings into log lines. Files that the test creates in the home
 * directory hold the main script at two points until the test is ready. The hotkey seam is
 * wrapped, so key events reach the log as well as their usual handler.
 */
#include "lib/shell_probe.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "lib/block_seams.h"
#include "lib/commands.h"
#include "lib/log.h"
#include "lib/paths.h"
#include "lib/switches.h"

namespace talvane {
namespace {

// The order of the steps matters. The listener is in place before cmd_probe_emit is called, or the
// event could pass unheard, and the race with a 5000 ms timer keeps a lost event from hanging the
// script. Local storage is read before it is written, so a first run with empty storage logs null
// and a later one logs the saved word. Of the configuration only the type is logged, not its
// contents. Each log call is awaited, which keeps the lines in order.
constexpr std::string_view kScript = R"JS((async function () {
  const bridge = window.__TALVANE__;
  const log = (line) => bridge.invoke("cmd_probe_log", { line: line });
  const outcome = (promise) => promise.then((v) => "ответ " + JSON.stringify(v), (e) => "отказ " + e);
  await log("известная команда: " + await outcome(bridge.invoke("cmd_get_config", {}).then((c) => typeof c)));
  await log("неизвестная команда: " + await outcome(bridge.invoke("cmd_no_such_command", {})));
  await log("window.show: " + await outcome(bridge.invoke("window.show", {})));
  let arrived;
  const event = new Promise((resolve) => { arrived = resolve; });
  await bridge.listen("probe-event", (e) => arrived(e.event + " " + JSON.stringify(e.payload)));
  await bridge.invoke("cmd_probe_emit", { event: "probe-event", payload: { n: 7 } });
  const timeout = new Promise((resolve) => setTimeout(() => resolve("нет события"), 5000));
  await log("событие: " + await Promise.race([event, timeout]));
  await log("хранилище: " + localStorage.getItem("talvane_probe"));
  localStorage.setItem("talvane_probe", "сохранено");
  await log("готово");
  await bridge.invoke("cmd_probe_wait_file", { name: "probe-hotkeys" });
  for (const combo of ["Control+Alt+H", "Control+Alt+J", "Alt+D", "Alt+Nope"]) {
    await log("проверка " + combo + ": " + await outcome(bridge.invoke("cmd_check_hotkey", { combo: combo })));
  }
  await log("проверка клавиш готова");
  await bridge.invoke("cmd_probe_wait_file", { name: "probe-release" });
  await log("выбор скина: " + await outcome(bridge.invoke("cmd_set_skin", { id: "sunset" }).then((r) => r.id)));
  await bridge.invoke("cmd_exit", {});
})();
)JS";

// Run in both windows when their pages have loaded: what the page-load skin
// script left there.
constexpr std::string_view kSkinScript = R"JS((function () {
  const bridge = window.__TALVANE__;
  if (!bridge) return;
  const report = () => {
    const root = document.documentElement;
    const bg = getComputedStyle(root).getPropertyValue("--bg").trim() || "-";
    const styles = document.querySelectorAll("style#kskin").length;
    bridge.invoke("cmd_probe_log", { line: "скин " + location.pathname + ": " + (root.dataset.skin || "нет") + " " + bg +
                                           ", стилей " + styles });
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", report, { once: true });
  else report();
})();
)JS";

CommandResult probe_log(const AppHandle&, const std::string& line) {
  log_line("probe", line);
  return json::Ordered(nullptr);
}

// The payload is any JSON value: passed on as it came.
std::expected<BoundCommand, std::string> bind_probe_emit(const CommandCall& call) {
  auto event = required_arg<std::string>(call, "event");
  if (!event) return std::unexpected(event.error());
  auto payload = call.args.find("payload");
  // The payload becomes text while the call is being bound, so the command that runs later owns
  // all it needs and does not refer back to the call. A missing payload is sent as null.
  std::string text = payload == call.args.end() ? "null" : json::write_compact(*payload);
  return BoundCommand([app = call.app, event = *event, text]() -> CommandResult {
    auto sent = app.shell().emit_all(event, text);
    if (!sent) return std::unexpected(sent.error());
    return json::Ordered(nullptr);
  });
}

// Waits (at most a minute) for the test to create $HOME/<name>.
CommandResult probe_wait_file(const AppHandle&, const std::string& name) {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string("нет домашнего каталога"));
  // The name is joined to the home directory, so a slash could lead out of it, and an absolute
  // path would replace it altogether. An empty name, "." or ".." would name a directory that
  // exists and end the wait at once.
  if (name.empty() || name.find('/') != std::string::npos || name.starts_with('.'))
    return std::unexpected(std::string("имя файла — только простое имя"));
  // 1200 checks 50 ms apart make up the minute. A check that fails with an error counts as "not
  // there yet" and is repeated.
  for (int i = 0; i < 1200; ++i) {
    std::error_code ec;
    if (std::filesystem::exists(*home / name, ec)) return json::Ordered(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::unexpected(fmt::format("не дождался {}", name));
}

}  // namespace

bool shell_probe_enabled() {
  // The environment is read at the first call only; changing the variable later has no effect on
  // this process.
  static const bool on = env_switch("TALVANE_SHELL_PROBE") == "1";
  return on;
}

void add_shell_probe_commands(std::vector<Command>& table) {
  table.push_back({"cmd_probe_log", Runs::Main, with_args<std::string>({"line"}, probe_log)});
  table.push_back({"cmd_probe_emit", Runs::Main, bind_probe_emit});
  // This command sleeps on its thread for up to a minute, so it runs as a task; on the main thread
  // it would hold up everything else there.
  table.push_back({"cmd_probe_wait_file", Runs::Task, with_args<std::string>({"name"}, probe_wait_file)});
}

void install_shell_probe_seams(BlockSeams& seams) {
  // The present handler is copied into the lambda before the seam is overwritten; calling through
  // the seam instead would make the lambda call itself. The real handler must therefore be set
  // before this runs, and a second call would log each key event twice.
  seams.on_main_hotkey = [handler = seams.on_main_hotkey](AppHandle app, KeyState state) {
    log_line("probe", state == KeyState::Pressed ? "хоткей: нажат" : "хоткей: отпущен");
    handler(app, state);
  };
}

std::string_view shell_probe_script() { return kScript; }
std::string_view shell_probe_skin_script() { return kSkinScript; }

}  // namespace talvane
