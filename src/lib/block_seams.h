// Where the shell calls into blocks that are built elsewhere: the
// publisher loops, self-tests, skins, the main hotkey, the speech and
// punctuation models, the dictation toggle. Each member starts as a seam
// that does nothing; the block that owns the work points it at its
// function in default_block_seams(). Tests replace members to watch the
// calls.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "lib/app_handle.h"
#include "platform/runtime.h"

namespace talvane {

struct BlockSeams {
  // Managed state added by run before any command can run: the
  // pending-update slot first, then the model download manager.
  std::function<void(ManagedState&)> add_managed_state;

  // Background tasks started by the setup step.
  std::function<runtime::Task(AppHandle)> run_model_notice_loop;
  std::function<runtime::Task(AppHandle)> run_message_feed_loop;
  std::function<runtime::Task(AppHandle)> run_update_e2e;
  std::function<runtime::Task(AppHandle)> run_models_e2e;

  // Threads started by the setup step.
  std::function<void(AppHandle)> warm_skin_registry;
  std::function<void()> migrate_bundled_model;
  std::function<void(std::string model_path, bool use_gpu)> prewarm_speech_model;

  // The main hotkey from the settings; the error text is logged.
  std::function<std::expected<void, std::string>(AppHandle, const std::string& hotkey)> register_main_hotkey;
  // The permissions the paste keystroke needs (asked when auto_paste is on).
  std::function<void()> request_paste_permissions;

  // Called for every page-load notification of every window.
  std::function<void(AppHandle, shell::Window&, shell::PageLoad)> inject_skin_on_page_load;

  // Starts or stops a dictation, as the hotkey does.
  std::function<void(AppHandle)> toggle_dictation;

  // The punctuation model: its last use (none: never used), whether it is
  // loaded, and its unloading.
  std::function<std::optional<std::chrono::steady_clock::time_point>()> pcs_last_use;
  std::function<bool()> pcs_is_loaded;
  std::function<void()> unload_pcs_model;
};

BlockSeams default_block_seams();

// The seams in force for this process (default_block_seams() at start).
BlockSeams& block_seams();

}  // namespace talvane
