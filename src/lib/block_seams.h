// Where the shell calls into blocks: the publisher loops, self-tests,
// skins, the main hotkey, the speech and punctuation models, the dictation
// and its recording, the file job. default_block_seams() points each member
// at its block's function; a member whose block is not part of the
// application yet does nothing and answers "nothing runs, nothing loaded".
// Tests replace members to watch the calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "lib/app_handle.h"
#include "lib/config.h"
#include "platform/global_shortcuts.h"
#include "platform/runtime.h"

namespace talvane {

struct BlockSeams {
  // Managed state added by run before any command can run: the
  // pending-update slot (the model download manager follows it).
  std::function<void(ManagedState&)> add_managed_state;

  // Background tasks started by the setup step.
  std::function<runtime::Task(AppHandle)> run_model_notice_loop;
  std::function<runtime::Task(AppHandle)> run_message_feed_loop;
  std::function<runtime::Task(AppHandle)> run_update_e2e;
  std::function<runtime::Task(AppHandle)> run_models_e2e;

  // Run first at every start, before anything else of the update road:
  // repairs what a kill during an install left beside the installation.
  std::function<void(AppHandle)> finish_interrupted_update;

  // The signed server list's refresh after each completed update check.
  std::function<void(AppHandle)> refresh_server_list;

  // Threads started by the setup step.
  std::function<void(AppHandle)> warm_skin_registry;
  std::function<void()> migrate_bundled_model;
  std::function<void(std::string model_path, bool use_gpu)> prewarm_speech_model;

  // The main hotkey from the settings; the error text is logged.
  std::function<std::expected<void, std::string>(AppHandle, const std::string& hotkey, const Config&)>
      register_main_hotkey;
  // Gets the sound system ready for the first recording, in the background.
  std::function<void()> prepare_microphone;
  // The permissions the paste keystroke needs (asked when auto_paste is on).
  std::function<void()> request_paste_permissions;

  // Called for every page-load notification of every window.
  std::function<void(AppHandle, shell::Window&, shell::PageLoad)> inject_skin_on_page_load;

  // The main hotkey's handler: a press toggles the dictation.
  std::function<void(AppHandle, KeyState)> on_main_hotkey;
  // Starts or stops a dictation, as the hotkey does.
  std::function<void(AppHandle)> toggle_dictation;
  // Throws the running recording away.
  std::function<void(AppHandle)> cancel_dictation;
  // Registers Enter and Escape for the running recording, as the settings
  // allow; returns at once.
  std::function<void(AppHandle, const Config&)> spawn_temporary_keys;

  // The recording: whether one runs, its seconds so far, and its start in
  // milliseconds since the Unix epoch (none while idle).
  std::function<bool()> is_recording;
  std::function<double()> recording_seconds;
  std::function<std::optional<std::int64_t>()> recording_start_ms;

  // Whether a speech model is in memory.
  std::function<bool()> speech_model_loaded;

  // Cancels the running file transcription, when there is one.
  std::function<void()> cancel_transcribe_file;

  // The punctuation model: its last use (none: never used), whether it is
  // loaded, and its unloading.
  std::function<std::optional<std::chrono::steady_clock::time_point>()> pcs_last_use;
  std::function<bool()> pcs_is_loaded;
  std::function<void()> unload_pcs_model;
};

BlockSeams default_block_seams();

// The update commands' view of the application, with the server-list
// refresh of the seams in force.
struct UpdateEnv;
UpdateEnv update_env_of(AppHandle app);

// The seams in force for this process (default_block_seams() at start).
BlockSeams& block_seams();

}  // namespace talvane
