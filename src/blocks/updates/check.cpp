/*
 * Runs one update check and shapes its outcome for the caller, with failures reported in the
 * result. The environment gathers the services and shared state that a check uses; the check
 * merges the configured addresses, drops unusable ones, asks the updater and, for a newer version,
 * stores the record under its lock and notifies the user. The last version notified is kept in the
 * configuration, so repeated checks do not repeat the message.
 */
#include "blocks/updates/check.h"

#include <cstdlib>

#include <fmt/format.h>

#include "blocks/models/catalog.h"
#include "blocks/publisher/fetch.h"
#include "lib/config.h"
#include "lib/log.h"
#include "platform/relaunch.h"
#include "platform/text.h"
#include "platform/url.h"

namespace talvane {

// The pending record and install state are the shared objects that add_update_state registers, so
// that has to run first. The callbacks capture the application handle by value and do not depend
// on this call's locals.
UpdateEnv update_env(AppHandle app, std::function<void()> refresh_server_list) {
  PublisherEnv publisher = publisher_env(app);
  UpdateEnv env;
  env.app_version = app.version();
  if (auto it = app.context().plugins.find("updater"); it != app.context().plugins.end()) env.updater_config = *it;
  env.http = publisher.http;
  env.events = publisher.events;
  env.notify = publisher.notify;
  env.refresh_server_list = std::move(refresh_server_list);
  env.pending = app.state().get<PendingUpdate>();
  env.install = app.state().get<UpdateInstallState>();
  // On Linux this link names the running executable. If it cannot be read, the error is ignored
  // and the path is empty.
  env.executable = [] {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored);
  };
  // The relaunch is requested before the exit, while the application is still running.
  env.relaunch = [app](const std::filesystem::path& executable) {
    request_relaunch(executable);
    app.shell().request_exit(0);
  };
  env.quitting = [app] { return app.shell().exit_requested(); };
  return env;
}

void add_update_state(ManagedState& state) {
  state.manage(std::make_shared<PendingUpdate>());
  state.manage(std::make_shared<UpdateInstallState>());
}

// Absent values are written as null, so all four top-level keys are present whatever the outcome.
json::Ordered to_json(const UpdateCheckResult& result) {
  json::Ordered out = json::Ordered::object();
  out["current"] = result.current;
  if (result.available) {
    json::Ordered available = json::Ordered::object();
    available["version"] = result.available->version;
    available["notes"] = result.available->notes ? json::Ordered(*result.available->notes) : json::Ordered(nullptr);
    available["pub_date"] =
        result.available->pub_date ? json::Ordered(*result.available->pub_date) : json::Ordered(nullptr);
    out["available"] = std::move(available);
  } else {
    out["available"] = nullptr;
  }
  out["error"] = result.error ? json::Ordered(*result.error) : json::Ordered(nullptr);
  out["endpoint"] = result.endpoint ? json::Ordered(*result.endpoint) : json::Ordered(nullptr);
  return out;
}

std::string display_pub_date(const updater::Timestamp& t) {
  std::string fraction = fmt::format("{:09}", t.nanosecond);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // The sign is printed separately, so the division works on the absolute value: -19800 seconds
  // becomes 5 hours, 330 % 60 = 30 minutes and 0 seconds, shown as "-05:30:00".
  int offset = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
  return fmt::format("{}{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", t.year < 0 ? "-" : "",
                     t.year < 0 ? -t.year : t.year, t.month, t.day, t.hour, t.minute, t.second, fraction,
                     t.offset_seconds < 0 ? '-' : '+', offset / 3600, offset / 60 % 60, offset % 60);
}

void notify_update_available(const UpdateEnv& env, const std::string& version) {
  if (load_config().last_update_notified == version) {
    logf("update", "уведомление: {} уже было", version);
    return;
  }
  if (env.notify) env.notify(fmt::format("Доступна версия {}. Настройки → вкладка „Обновления“", version));
  logf("update", "уведомление: показано {}", version);
  // Saved after the message is sent. If saving fails, that is only logged, and the next check will
  // notify about the same version again.
  auto saved = update_config([&](Config& config) { config.last_update_notified = version; });
  if (!saved) logf("update", "не удалось записать last_update_notified: {}", saved.error());
}

UpdateCheckResult run_update_check(const UpdateEnv& env) {
  UpdateCheckResult result;
  result.current = env.app_version;
  logf("update", "проверка: текущая версия {}", result.current);
  const Config config = load_config();
  const updater::UpdaterConfig updater_config = updater::config_from_json(env.updater_config);
  const auto endpoints = merge_endpoints(config.update_endpoint, config.update_endpoints, updater_config.endpoints);
  // The reported endpoint is the first of the merged list, taken before unusable addresses are
  // dropped.
  if (!endpoints.empty()) result.endpoint = endpoints.front();

  updater::UpdaterBuilder builder(updater_config, env.app_version, env.http);
  builder.set_limits(env.limits);
  // With no merged address, set_endpoints is not called and the builder works with what the
  // updater configuration gave it.
  if (!endpoints.empty()) {
    const std::string user(text::trim(config.update_endpoint));
    std::vector<std::string> kept;
    for (const auto& entry : endpoints) {
      auto parsed = url::parse_absolute(entry);
      if (parsed) {
        kept.push_back(entry);
        continue;
      }
      // A malformed address that the user entered ends the check with an error, so the user learns
      // of it. A malformed one from elsewhere is logged and dropped, and the others are still
      // tried.
      if (!user.empty() && entry == user) {
        logf("update", "bad endpoint «{}»: {}", entry, parsed.error());
        result.error = "некорректный update_endpoint: " + parsed.error();
        return result;
      }
      logf("update", "адрес «{}» пропущен: {}", entry, parsed.error());
    }
    if (kept.empty()) {
      result.error = "список endpoint'ов обновлений пуст после отбраковки";
      log_line("update", *result.error);
      return result;
    }
    if (auto set = builder.set_endpoints(kept); !set) {
      logf("update", "endpoints отклонены: {}", set.error());
      result.error = "endpoint'ы отклонены: " + set.error();
      return result;
    }
  }
  auto updater = builder.build();
  if (!updater) {
    logf("update", "updater build: {}", updater.error());
    result.error = updater.error();
    return result;
  }
  // Three outcomes: an error, an empty value when there is no update, or the record of a newer
  // version.
  auto found = updater->check();
  if (!found) {
    logf("update", "ошибка проверки: {}", found.error());
    result.error = found.error();
    return result;
  }
  if (!*found) {
    log_line("update", "обновлений нет");
  } else {
    const updater::UpdateRecord& record = **found;
    logf("update", "доступна версия {} (текущая {})", record.version, result.current);
    result.available = AvailableUpdate{record.version, record.notes,
                                       record.pub_date ? std::optional(display_pub_date(*record.pub_date)) : std::nullopt};
    // The lock covers only the store and is released before the notification, which reads and
    // writes the configuration.
    if (env.pending) {
      std::lock_guard guard(env.pending->lock);
      env.pending->record = record;
    }
    notify_update_available(env, record.version);
  }
  // Reached after a completed check, with or without an update; the error returns above skip the
  // refresh.
  if (env.refresh_server_list) env.refresh_server_list();
  return result;
}

}  // namespace talvane
