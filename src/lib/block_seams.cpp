#include "lib/block_seams.h"

namespace talvane {
namespace {

runtime::Task no_task(AppHandle) { co_return; }

}  // namespace

BlockSeams default_block_seams() {
  BlockSeams seams;
  seams.add_managed_state = [](ManagedState&) {};
  seams.run_model_notice_loop = no_task;
  seams.run_message_feed_loop = no_task;
  seams.run_update_e2e = no_task;
  seams.run_models_e2e = no_task;
  seams.warm_skin_registry = [](AppHandle) {};
  seams.migrate_bundled_model = [] {};
  seams.prewarm_speech_model = [](std::string, bool) {};
  seams.register_main_hotkey = [](AppHandle, const std::string&) -> std::expected<void, std::string> { return {}; };
  seams.request_paste_permissions = [] {};
  seams.inject_skin_on_page_load = [](AppHandle, shell::Window&, shell::PageLoad) {};
  seams.toggle_dictation = [](AppHandle) {};
  seams.pcs_last_use = []() -> std::optional<std::chrono::steady_clock::time_point> { return std::nullopt; };
  seams.pcs_is_loaded = [] { return false; };
  seams.unload_pcs_model = [] {};
  return seams;
}

BlockSeams& block_seams() {
  static BlockSeams seams = default_block_seams();
  return seams;
}

}  // namespace talvane
