#include "lib/model_manager_state.h"

#include "blocks/models_startup.h"
#include "lib/log.h"

namespace talvane {

void add_model_manager(AppHandle app) {
  auto installs = std::make_shared<InstallManager>();
  app.state().manage(installs);
  // The shell outlives every task of the process: the pointer owns nothing.
  std::shared_ptr<EventSink> events(std::shared_ptr<void>(), &app.shell());
  app.state().manage(std::make_shared<ModelsServices>(default_models_services(events, installs, {})));
}

std::shared_ptr<ModelsServices> models_services(const AppHandle& app) { return app.state().get<ModelsServices>(); }

runtime::Task start_models_e2e(AppHandle app) {
  auto services = models_services(app);
  if (!services) {
    log_line("models-e2e", "менеджер моделей не запущен");
    co_return;
  }
  runtime::spawn_blocking([services] { run_models_e2e(*services); });
  co_return;
}

}  // namespace talvane
