/*
 * Binds the shell's calls to the blocks' functions in one process-wide table. Functions whose
 * signatures fit are assigned directly; lambdas adapt the others by dropping the handle,
 * converting a result or building the update environment. Callers go through block_seams() at the
 * time of the call, so a replaced member takes effect from then on.
 */
#include "lib/block_seams.h"

#include "blocks/asr/asr.h"
#include "blocks/capture/capture.h"
#include "blocks/file_transcribe.h"
#include "blocks/messages/feed.h"
#include "blocks/model_notices/model_notices.h"
#include "blocks/models/startup.h"
#include "blocks/pcs.h"
#include "blocks/publisher/server_list.h"
#include "blocks/skins/inject.h"
#include "blocks/skins/registry.h"
#include "blocks/updates/check.h"
#include "blocks/updates/e2e.h"
#include "blocks/updates/install.h"
#include "lib/dictation_commands.h"
#include "lib/main_hotkey.h"
#include "lib/model_manager_state.h"
#include "lib/startup.h"
#include "lib/switches.h"
#include "platform/audio_input.h"

namespace talvane {

UpdateEnv update_env_of(AppHandle app) {
  // The table is consulted when the refresh runs, not when the environment is built, so a member
  // replaced in between is still honoured.
  return update_env(app, [app] { block_seams().refresh_server_list(app); });
}

BlockSeams default_block_seams() {
  BlockSeams seams;
  // Publisher feeds, updates and skins.
  seams.add_managed_state = add_update_state;
  seams.run_model_notice_loop = run_model_notice_loop;
  seams.run_message_feed_loop = run_message_feed_loop;
  // The coroutine takes the environment by value, so the temporary made here may end while the
  // task is still sleeping.
  seams.run_update_e2e = [](AppHandle app) { return run_update_e2e(update_env_of(app)); };
  seams.finish_interrupted_update = [](AppHandle app) { finish_interrupted_update(update_env_of(app)); };
  seams.refresh_server_list = [](AppHandle app) { refresh_server_list(app); };

  // Skins and pill designs.
  seams.warm_skin_registry = [](AppHandle) { skins::warm_skin_registry(); };
  // The shot mode is asked for at each page load, not once when the table is filled.
  seams.inject_skin_on_page_load = [](AppHandle, shell::Window& window, shell::PageLoad event) {
    skins::inject_skin_on_page_load(skins::skin_registry(), window, event, pill_shot_mode());
  };

  // Model management.
  seams.run_models_e2e = start_models_e2e;
  seams.migrate_bundled_model = [] { migrate_bundled_model(); };

  // The shell's own.
  seams.register_main_hotkey = register_main_hotkey;
  seams.request_paste_permissions = request_paste_permissions;
  seams.on_main_hotkey = on_main_hotkey;

  // Recognition.
  seams.prewarm_speech_model = [](std::string path, bool use_gpu) { prewarm_speech_model(path, use_gpu); };
  seams.speech_model_loaded = is_model_loaded;

  // The dictation, and its recording (the capture block's).
  seams.toggle_dictation = [](AppHandle app) { toggle_dictation(app); };
  seams.cancel_dictation = [](AppHandle app) { cancel_dictation(app); };
  seams.spawn_temporary_keys = [](AppHandle app, const Config& config) { spawn_temporary_keys(app, config); };
  seams.prepare_microphone = [] { audio::prepare_system_audio(); };
  seams.is_recording = [] { return is_recording(); };
  seams.recording_seconds = [] { return recording_seconds(); };
  // Keeps none as none, so that an idle recorder is not mistaken for a start at 0 milliseconds.
  seams.recording_start_ms = []() -> std::optional<std::int64_t> {
    auto start = recording_start_ms();
    if (!start) return std::nullopt;
    return static_cast<std::int64_t>(*start);
  };

  // The file job.
  seams.cancel_transcribe_file = cancel_transcribe_file;

  // The punctuation model.
  seams.pcs_last_use = pcs_last_used;
  seams.pcs_is_loaded = pcs_model_loaded;
  seams.unload_pcs_model = unload_pcs_model;
  return seams;
}

BlockSeams& block_seams() {
  // Filled on the first call, which the language makes thread-safe; later access takes no lock, so
  // members are to be replaced before other threads use the table. default_block_seams() must not
  // call block_seams() directly, as that would re-enter this initialisation; its lambdas only do
  // so when run later.
  static BlockSeams seams = default_block_seams();
  return seams;
}

}  // namespace talvane
