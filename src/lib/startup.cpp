/*
 * Brings the application up in a fixed order and later keeps an idle punctuation model from
 * staying in memory. setup_app works from a Startup value, which supplies the launch switches, the
 * process table and the means to start tasks and threads, so the same sequence can run with
 * substitutes. It gives way to a copy that is already running before it touches shared state or
 * files. After that it clears leftovers, starts background work, registers the hotkey and creates
 * the tray icon last. Trouble with the hotkey or the pill position is logged and start-up goes on.
 */
#include "lib/startup.h"

#include <algorithm>

#include <unistd.h>

#include "blocks/models/store.h"
#include "blocks/pill/window.h"
#include "lib/app_context.h"
#include "lib/block_seams.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "lib/paths.h"
#include "lib/switches.h"
#include "lib/tray.h"
#include "native/talvane_native.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace talvane {
namespace {

// Does nothing without a settings window. The script repeats itself until the tab is found, so it
// can be handed over before the window is shown.
void apply_ui_shot(AppHandle app, const std::string& value) {
  const UiShotParams params = parse_ui_shot(value);
  shell::Window* main = get_window(app, kMainWindow);
  if (!main) return;
  (void)main->eval(ui_shot_script(params));
  (void)main->show();
  (void)main->set_focus();
  logf("ui-shot", "окно: theme={} tab={}", params.theme, params.tab);
}

bool find_other_instance(const Startup& startup) {
  const auto table = startup.process_table();
  return std::any_of(table.begin(), table.end(), [&](const ProcessEntry& process) {
    return is_other_instance(startup.self_pid, startup.self_uid, process);
  });
}

void restore_pill_position(AppHandle app, const Config& config) {
  shell::Window* pill = get_window(app, kRecordingWindow);
  if (!config.pill_pos || !pill) return;
  // If the window cannot tell its size, the check is made with a default Size instead of being
  // given up.
  const auto stored = usable_pill_position(config.pill_pos, pill->outer_size().value_or(shell::Size{}),
                                           app.shell().available_monitors());
  if (!stored) return;  // no monitor shows it: the pill is placed afresh when shown
  if (auto moved = pill->set_position(*stored); !moved)
    logf("pill", "восстановление позиции не удалось: {}", moved.error());
}

}  // namespace

LaunchSwitches LaunchSwitches::from_environment() {
  LaunchSwitches switches;
  switches.ui_shot = env_switch("TALVANE_UI_SHOT");
  switches.pill_shot = pill_shot_mode();
  switches.update_e2e = env_switch("TALVANE_UPDATE_E2E") == "1";
  switches.models_e2e = env_switch("TALVANE_MODELS_E2E") == "1";
  return switches;
}

UiShotParams parse_ui_shot(std::string_view value) {
  UiShotParams params;
  std::size_t start = 0;
  // For "theme=dark,tab=api" the first comma is at 10, so the first piece is "theme=dark" and the
  // next search starts at 11. The loop ends after the piece that has no comma behind it, which is
  // why an empty text still makes one pass and leaves both fields empty.
  for (;;) {
    std::size_t comma = value.find(',', start);
    std::string_view piece = value.substr(start, comma == std::string_view::npos ? value.npos : comma - start);
    std::size_t eq = piece.find('=');
    // Without "=" the whole piece is the key and its value is empty, so "tab=api,tab" ends with an
    // empty tab. Unknown keys are ignored.
    std::string key(text::trim(piece.substr(0, eq)));
    std::string val = eq == std::string_view::npos ? std::string() : std::string(text::trim(piece.substr(eq + 1)));
    if (key == "theme") params.theme = val;
    if (key == "tab") params.tab = val;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return params;
}

std::string ui_shot_script(const UiShotParams& params) {
  // Doubled braces are fmt's escape for a literal brace; the two single pairs take the quoted
  // theme and tab. Clicking the matching tab returns and so ends the retries. An exception is
  // swallowed and leads to another try, with the theme applied again each time.
  return fmt::format(R"JS((function () {{
  var theme = {};
  var tab = {};
  function apply() {{
    try {{
      localStorage.setItem("talvane_theme", theme);
      if (theme === "dark") document.documentElement.setAttribute("data-mode-dark", "1");
      else document.documentElement.removeAttribute("data-mode-dark");
      var items = document.querySelectorAll(".nav-item");
      for (var i = 0; i < items.length; i++) {{
        if (items[i].getAttribute("data-tab") === tab) {{ items[i].click(); return; }}
      }}
    }} catch (e) {{}}
    setTimeout(apply, 120);
  }}
  apply();
}})();)JS",
                     json::quote(params.theme), json::quote(params.tab));
}

bool is_other_instance(pid_t self_pid, uid_t self_uid, const ProcessEntry& process) {
  // Copies run by other users do not count, so two users can each have the application open.
  if (process.pid == self_pid || process.uid != self_uid) return false;
  // Containing the word is enough: "Talvane-helper" of the same user would also count as another
  // copy.
  return text::to_lower(text::from_utf8_lossy(process.name)).find("talvane") != std::string::npos;
}

// The two predicates see the name of the file that a temporary one was meant to become, and accept
// only names belonging to that directory. A new kind of file written through a temporary one must
// be added here, or its leftovers stay.
std::vector<std::filesystem::path> remove_stale_temp_files(const std::filesystem::path& data_dir) {
  auto removed = fs::remove_stale_temp_files(data_dir, [](std::string_view target) {
    return target == "config.json" || target == "config.json.bad" || target == "vad.bin" ||
           target == "message_feed.json" || target == "message_inbox.json" || target == "model_notices.json";
  });
  auto models = fs::remove_stale_temp_files(models_dir(data_dir), [](std::string_view target) {
    // A bare ".bin" has 4 characters and is refused, while "a.bin" with 5 is accepted.
    return target == "manifest.json" || target == "manifest.json.bad" ||
           (target.size() > 4 && target.ends_with(".bin")) ||
           (target.size() > 15 && target.ends_with(".bin.part.meta"));
  });
  removed.insert(removed.end(), models.begin(), models.end());
  for (const auto& path : removed) logf("startup", "удалён брошенный временный файл {}", path.string());
  return removed;
}

Startup Startup::for_this_process() {
  Startup startup;
  startup.switches = LaunchSwitches::from_environment();
  startup.self_pid = ::getpid();
  startup.self_uid = ::getuid();
  startup.process_table = read_process_table;
  startup.spawn_task = [](std::string, std::function<runtime::Task()> task) { runtime::spawn(std::move(task)); };
  // The thread is detached and nobody waits for it, so its body must own everything it uses. An
  // exception escaping it is recorded as a panic and ends that thread only. The namespace is
  // spelled out because a plain spawn_thread here would mean the member being assigned.
  startup.spawn_thread = [](std::string name, std::function<void()> body) {
    talvane::spawn_thread(std::move(name), std::move(body)).detach();
  };
  return startup;
}

std::expected<void, std::string> setup_app(AppHandle app, const Startup& startup) {
  const LaunchSwitches& switches = startup.switches;
  BlockSeams& blocks = block_seams();

  // There is no dock to leave on X11 desktops: the application is an
  // accessory already, with only its tray icon.
  if (switches.pill_shot)
    log_line("pill-shot", "ожидаю готовности страницы «recording» — покажу по Finished");

  // This comes before the handle is set, files are removed or work is started, so a second copy
  // leaves the first one's state alone. It counts as success: the caller sees no error, only the
  // requested exit.
  if (find_other_instance(startup)) {
    log_line("single-instance", "уже запущен, выходим");
    app.shell().request_exit(0);
    return {};
  }

  set_app_handle(app);
  blocks.finish_interrupted_update(app);

  if (auto data_dir = config_base_dir()) remove_stale_temp_files(*data_dir);

  // The pill screenshot mode goes without these three loops; the rest of the sequence still runs.
  if (!switches.pill_shot) {
    // The function is copied out of the seams when the task is set up, so replacing the seam
    // afterwards does not change a task already started.
    startup.spawn_task("model-notices", [app, loop = blocks.run_model_notice_loop] { return loop(app); });
    startup.spawn_task("message-feed", [app, loop = blocks.run_message_feed_loop] { return loop(app); });
    startup.spawn_task("pcs-idle", [app] { return pcs_idle_watcher(app); });
  }

  // This one reading serves the whole sequence; a change saved meanwhile is not seen by the steps
  // below.
  const Config config = load_config();
  if (auto registered = blocks.register_main_hotkey(app, config.hotkey, config); !registered)
    logf("hotkey", "{}", registered.error());
  blocks.prepare_microphone();

  restore_pill_position(app, config);

  startup.spawn_thread("skins-warmup", [app, warm = blocks.warm_skin_registry] { warm(app); });

  // The system prompts are only worth showing to a user who has automatic pasting switched on.
  if (config.auto_paste) blocks.request_paste_permissions();

  startup.spawn_thread("model-migrate", [migrate = blocks.migrate_bundled_model] { migrate(); });

  if (switches.update_e2e) {
    log_line("update-e2e", "активирован (TALVANE_UPDATE_E2E=1)");
    startup.spawn_task("update-e2e", [app, run = blocks.run_update_e2e] { return run(app); });
  }
  if (switches.models_e2e) {
    log_line("models-e2e", "активирован (TALVANE_MODELS_E2E=1)");
    startup.spawn_task("models-e2e", [app, run = blocks.run_models_e2e] { return run(app); });
  }

  // Without a model path there is nothing to preload. The path and the GPU choice are copied into
  // the thread because config ends with this function and the thread may outlive it.
  if (!config.whisper_model_path.empty()) {
    startup.spawn_thread("asr-preload", [path = config.whisper_model_path, gpu = config.use_gpu,
                                         prewarm = blocks.prewarm_speech_model] { prewarm(path, gpu); });
  }

  // When the tray fails, its error is returned although the background work above is already
  // running.
  auto tray = create_tray_icon(app);
  // The settings screenshot shows its window from the running loop once
  // start-up is done, as every other window is shown: a window shown before
  // the loop runs stays on screen unable to answer a close.
  if (tray && switches.ui_shot)
    app.shell().run_on_main([app, value = *switches.ui_shot] { apply_ui_shot(app, value); });
  return tray;
}

// The two rights are handled separately: the second is checked whatever became of the first.
// Nothing is returned, so the log is the only place where a refusal shows.
void request_paste_permissions() {
  // X11 has no Accessibility trust and asking never shows anything, so the
  // answer of the request is also the trust query.
  if (talvane_request_ax_prompt() != 1) {
    log_line("output", "AX не доверено — запрашиваю системный промпт");
    const std::int32_t asked = talvane_request_ax_prompt();
    if (asked == 1) log_line("output", "доступ уже есть");
    else if (asked == 0) log_line("output", "промпт показан — включите Talvane в Универсальном доступе");
    else log_line("output", "внутренняя ошибка запроса AX");
  }
  if (!talvane_preflight_post_event()) {
    log_line("output", "нет права PostEvent — запрашиваю системный промпт");
    if (talvane_request_post_event()) log_line("output", "право PostEvent есть/выдано");
    else log_line("output", "промпт PostEvent показан — включите Talvane в Универсальном доступе");
  }
}

bool pcs_idle_expired(const Config& config, std::optional<std::chrono::steady_clock::time_point> last_use,
                      std::chrono::steady_clock::time_point now) {
  if (config.polish_idle_unload_s == 0) return false;
  // A model that was never used also counts as expired, even if it was never loaded, so the caller
  // has to check that there is something to unload.
  if (!last_use) return true;
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - *last_use);
  // Whole seconds are compared: with a limit of 60, an idle time of 59.9 s counts as 59 and the
  // model stays. The sign is tested first because a last use later than now gives a negative
  // count, which would turn into a huge unsigned number and pass.
  return idle.count() >= 0 && static_cast<std::uint64_t>(idle.count()) >= config.polish_idle_unload_s;
}

runtime::Task pcs_idle_watcher(AppHandle) {
  for (;;) {
    // Sleeping comes first, so the earliest check is 15 seconds after the start, and an expired
    // model may stay loaded for up to about one more interval.
    co_await runtime::sleep_for(std::chrono::seconds(15));
    const BlockSeams& blocks = block_seams();
    // The settings are loaded anew in every round, so a changed idle limit takes effect without a
    // restart.
    if (!pcs_idle_expired(load_config(), blocks.pcs_last_use(), std::chrono::steady_clock::now())) continue;
    if (blocks.pcs_is_loaded()) blocks.unload_pcs_model();
  }
}

}  // namespace talvane
