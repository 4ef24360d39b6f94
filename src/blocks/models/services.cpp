/*
 * Fills ModelsServices with the application's real dependencies; fields not assigned here keep the
 * defaults from their member initialisers.
 */
#include "blocks/models/services.h"

#include "lib/panic.h"
#include "lib/paths.h"

namespace talvane {

ModelsServices default_models_services(std::shared_ptr<EventSink> events, std::shared_ptr<InstallManager> installs,
                                       SpeechSlotHooks speech, std::function<void()> refresh_model_notice) {
  ModelsServices s;
  s.data_dir = config_base_dir();
  s.events = std::move(events);
  s.http = http::default_client();
  s.installs = std::move(installs);
  s.default_endpoints = default_update_endpoints();
  s.speech = std::move(speech);
  // The thread is detached and nobody joins it, so `body` must own or share everything it uses.
  s.spawn = [](std::function<void()> body) { spawn_thread("models-download", std::move(body)).detach(); };
  s.refresh_model_notice = std::move(refresh_model_notice);
  return s;
}

}  // namespace talvane
