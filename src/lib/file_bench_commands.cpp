/*
 * Supplies the file job with the shell's dialogs and pill, recognition, polishing and paste, and
 * answers the page commands for file transcription and the benchmark. The job sees the dialogs as
 * plain blocking calls, because wait_for_dialog turns the shell's callback into a future. They
 * must therefore run off the main thread, which has to stay free to deliver the answer. Starting a
 * job and reading its state both go through file_jobs().
 */
#include "lib/file_bench_commands.h"

#include <future>
#include <thread>

#include "blocks/bench.h"
#include "blocks/dictation/dictation.h"
#include "blocks/dictation/paste.h"
#include "blocks/pcs.h"
#include "blocks/pill/window.h"
#include "blocks/polish/polish.h"
#include "lib/block_seams.h"
#include "lib/dictation_commands.h"
#include "native/talvane_native.h"

namespace talvane {
namespace {

using Answer = std::optional<std::filesystem::path>;

// Opens a dialog of the shell and waits on this (non-main) thread for the
// answer that the main thread gives.
Answer wait_for_dialog(const std::function<void(shell::FileChosen)>& open) {
  // A std::promise cannot be copied; the shared pointer lets the callback be copied and keeps the
  // promise alive for it.
  auto answer = std::make_shared<std::promise<Answer>>();
  auto future = answer->get_future();
  open([answer](Answer chosen) { answer->set_value(std::move(chosen)); });
  // There is no timeout, so the shell has to call back exactly once: without a call this thread
  // keeps waiting, and a second set_value would throw.
  return future.get();
}

}  // namespace

FileJobDesk desktop_file_job_desk(AppHandle app) {
  FileJobDesk desk;
  desk.events = &app.shell();
  desk.show_pill = [app] { show_recording(app.shell()); };
  desk.hide_pill = [app] { hide_recording(app.shell()); };
  desk.open_dialog = [app](std::vector<shell::FileFilter> filters) {
    // Capturing by reference works because wait_for_dialog returns only after the answer has come,
    // while `app` and `filters` still exist.
    return wait_for_dialog([&](shell::FileChosen done) { app.shell().open_file_dialog("", filters, std::move(done)); });
  };
  desk.save_dialog = [app](std::string proposed) {
    return wait_for_dialog(
        [&](shell::FileChosen done) { app.shell().save_file_dialog("", proposed, std::move(done)); });
  };
  desk.recogniser = process_recogniser();
  desk.polish = [](const Config& config, const std::string& key, std::string_view text) {
    return polish_text(config, key, text, std::nullopt);
  };
  desk.restore_punctuation = [](std::string_view text) { return restore_punctuation(text); };
  desk.polish_override = [] { return dictation().read_polish_override(); };
  desk.may_post_keys = [] { return talvane_preflight_post_event(); };
  desk.paste = [app](std::string text, bool keystroke) {
    return paste_with_app_desk(app, std::move(text), keystroke, PasteCaller::FileJob);
  };
  desk.is_recording = [] { return block_seams().is_recording(); };
  desk.cancel_dictation = [app] { block_seams().cancel_dictation(app); };
  // Sleeps on the calling thread, so it must not be the main one.
  desk.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return desk;
}

CommandResult pick_transcribe_file(const AppHandle& app) {
  file_jobs().pick(desktop_file_job_desk(app));
  return json::Ordered(nullptr);
}

CommandResult transcribe_state(const AppHandle&) {
  auto state = file_jobs().state();
  return state ? to_json(*state) : json::Ordered(nullptr);
}

CommandResult run_benchmark(const AppHandle&) { return to_json(cmd_run_benchmark()); }

}  // namespace talvane
