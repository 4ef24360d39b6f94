// The model manager inside the application: its download manager as
// managed state, and the one ModelsServices value built at start that the
// model commands, the download task and the self-test share.
#pragma once

#include <memory>

#include "blocks/models/services.h"
#include "lib/app_handle.h"
#include "platform/runtime.h"

namespace talvane {

// Adds a fresh InstallManager and the application's ModelsServices (events
// to every window, the process-wide HTTP client) to the managed state.
// The speech-model hooks stay empty until recognition is part of the
// application.
void add_model_manager(AppHandle app);

// The services added by add_model_manager; none before it ran.
// What the model manager reads and loads through the recognition block.
SpeechSlotHooks speech_slot_hooks();

std::shared_ptr<ModelsServices> models_services(const AppHandle& app);

// The models self-test (TALVANE_MODELS_E2E=1): runs on the blocking pool.
runtime::Task start_models_e2e(AppHandle app);

}  // namespace talvane
