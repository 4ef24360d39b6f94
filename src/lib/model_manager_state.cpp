/*
 * Places the model manager's objects in the application's managed state and connects them to the
 * recognition block. add_model_manager has to run before models_services can find anything; the
 * InstallManager it creates is the one the services work with. The self-test uses these same
 * services.
 */
#include "lib/model_manager_state.h"

#include "blocks/asr/asr.h"
#include "blocks/model_notices/model_notices.h"
#include "blocks/models/startup.h"
#include "lib/log.h"

namespace talvane {

namespace {

const char* source_name(ModelSource source) {
  switch (source) {
    case ModelSource::Manual: return "manual";
    case ModelSource::Managed: return "managed";
    case ModelSource::Bundle: return "bundle";
    case ModelSource::Cache: return "cache";
  }
  // Reached only by a value that matches none of the cases.
  return "bundle";
}

}  // namespace

SpeechSlotHooks speech_slot_hooks() {
  SpeechSlotHooks hooks;
  hooks.loaded_model_path = []() -> std::optional<Path> {
    if (auto path = loaded_model_path()) return Path(*path);
    return std::nullopt;
  };
  hooks.lookup = [] {
    ResolvedModel resolved = resolve_speech_model("");
    return SpeechModelLookup{resolved.path, source_name(resolved.source)};
  };
  hooks.acquire = acquire_speech_model;
  return hooks;
}

void add_model_manager(AppHandle app) {
  auto installs = std::make_shared<InstallManager>();
  app.state().manage(installs);
  // The shell outlives every task of the process: the pointer owns nothing.
  std::shared_ptr<EventSink> events(std::shared_ptr<void>(), &app.shell());
  // The notice callback asks publisher_env again on each run, while the key below is read once,
  // here.
  auto services = std::make_shared<ModelsServices>(
      default_models_services(events, installs, speech_slot_hooks(), [app] { refresh_model_notice(publisher_env(app)); }));
  // The catalogue is checked with the key the publisher's feeds are: the
  // built-in one, or a test publisher's (trust_publisher_key).
  services->publisher_key_hex = publisher_env(app).public_key_hex;
  // Added last, with the key already set, so whoever finds the services finds them complete.
  app.state().manage(services);
}

std::shared_ptr<ModelsServices> models_services(const AppHandle& app) { return app.state().get<ModelsServices>(); }

// The handle is taken by value, so the coroutine frame owns a copy.
runtime::Task start_models_e2e(AppHandle app) {
  auto services = models_services(app);
  if (!services) {
    log_line("models-e2e", "менеджер моделей не запущен");
    co_return;
  }
  // The captured shared pointer keeps the services alive; the coroutine ends without waiting for
  // the self-test.
  runtime::spawn_blocking([services] { run_models_e2e(*services); });
  co_return;
}

}  // namespace talvane
