/*
 * Fills a DictationDesk with callbacks into the shell, capture, recognition, polishing and paste,
 * and passes key presses and page commands on to the object behind dictation(). The entry points
 * that call dictation() build a new desk from their AppHandle each time, so a change to one desk
 * does not reach the next call. Pasting looks up the PasteDesk in the application's managed state;
 * until one has been added there, a paste returns an error.
 */
#include "lib/dictation_commands.h"

#include "blocks/dictation/paste.h"
#include "blocks/file_transcribe.h"
#include "blocks/pcs.h"
#include "blocks/pill/window.h"
#include "blocks/polish/polish.h"
#include "lib/block_seams.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "lib/switches.h"
#include "native/talvane_native.h"
#include "platform/runtime.h"

namespace talvane {
namespace {

// FOR TESTS ONLY: with TALVANE_DICTATION_PROBE=1 every `dictation` event is
// also logged as "[probe] dictation <payload>" for the end-to-end test;
// off otherwise.
class DictationProbeSink : public EventSink {
 public:
  explicit DictationProbeSink(EventSink& shell) : shell_(shell) {}
  std::expected<void, std::string> emit_all(std::string_view event, std::string_view payload) override {
    // Logged before the shell gets the event, so the line appears even when emit_all fails.
    if (event == "dictation") logf("probe", "dictation {}", payload);
    return shell_.emit_all(event, payload);
  }

 private:
  EventSink& shell_;
};

// Without the probe the shell itself is the sink. With it, a function-local static wraps the shell
// of the first call, so the returned pointer stays valid after this function ends and a desk can
// hold it.
EventSink* dictation_events(shell::Shell& shell) {
  static const bool probe = env_switch("TALVANE_DICTATION_PROBE") == "1";
  if (!probe) return &shell;
  // The process has one shell, living to the end.
  static DictationProbeSink sink(shell);
  return &sink;
}

}  // namespace

std::expected<void, std::string> paste_with_app_desk(const AppHandle& app, std::string text, bool keystroke,
                                                     PasteCaller caller) {
  auto paste_desk = app.state().get<PasteDesk>();
  if (!paste_desk) return std::unexpected(std::string("вставка не настроена"));
  return run_paste_on_main_thread(*paste_desk, std::move(text), keystroke, caller);
}

// The callbacks capture the AppHandle by value because they are called after this function has
// returned, when a reference to the parameter would dangle.
DictationDesk desktop_dictation_desk(AppHandle app) {
  DictationDesk desk;
  desk.events = dictation_events(app.shell());
  desk.load_config = [] { return load_config(); };
  desk.now = [] { return std::chrono::steady_clock::now(); };
  desk.file_job_running = file_job_running;
  desk.show_pill = [app] { show_recording(app.shell()); };
  desk.hide_pill = [app] { hide_recording(app.shell()); };
  desk.capture = process_capture();
  desk.recognizer = default_recognizer();
  desk.api_key = config_api_key;
  desk.polish = [](const Config& config, const std::string& key, std::string_view text,
                   const std::optional<std::string>& style) { return polish_text(config, key, text, style); };
  desk.restore_punctuation = [](std::string_view text) { return restore_punctuation(text); };
  desk.may_post_keys = [] { return talvane_preflight_post_event(); };
  desk.paste = [app](std::string text, bool keystroke) {
    return paste_with_app_desk(app, std::move(text), keystroke, PasteCaller::Dictation);
  };
  desk.spawn_task = [](std::function<void()> task) { runtime::spawn_blocking(std::move(task)); };
  // The detach is required: a std::thread destroyed while still joinable calls std::terminate. An
  // exception from the body is caught inside spawn_thread.
  desk.spawn_detached = [](std::function<void()> body) { spawn_thread("temporary-keys", std::move(body)).detach(); };
  desk.shortcuts = &app.shell().global_shortcuts();
  // The key handlers go back through the free functions, which build another desk for each key
  // event, so this desk need not capture itself.
  desk.on_enter_key = [app](KeyState state) { on_enter_key(app, state); };
  desk.on_escape_key = [app](KeyState state) { on_escape_key(app, state); };
  return desk;
}

void toggle_dictation(AppHandle app) { dictation().toggle(desktop_dictation_desk(app)); }

void cancel_dictation(AppHandle app) { dictation().cancel(desktop_dictation_desk(app)); }

void spawn_temporary_keys(AppHandle app, const Config& config) {
  dictation().spawn_temporary_keys(desktop_dictation_desk(app), config);
}

void on_enter_key(AppHandle app, KeyState state) { dictation().on_enter_key(desktop_dictation_desk(app), state); }

void on_escape_key(AppHandle app, KeyState state) { dictation().on_escape_key(desktop_dictation_desk(app), state); }

// Goes through the same seam as the main hotkey's handler, so both run whatever function the seam
// holds. The null answer says nothing about the outcome.
CommandResult cmd_toggle(const AppHandle& app) {
  block_seams().toggle_dictation(app);
  return json::Ordered(nullptr);
}

CommandResult cmd_toggle_pill_polish(const AppHandle& app) {
  return json::Ordered(dictation().toggle_pill_polish(desktop_dictation_desk(app)));
}

}  // namespace talvane
