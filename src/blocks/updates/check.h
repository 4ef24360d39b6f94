// The update check behind "Проверить обновления": asks the update feed at
// the effective endpoints whether a newer version exists, keeps a found
// update in the process-wide PendingUpdate slot, notifies once per version,
// refreshes the server list and answers with UpdateCheckResult. It never
// fails: every fault is reported inside the result.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/app_handle.h"
#include "platform/event_sink.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/update_feed.h"
#include "platform/updater.h"

namespace talvane {

// The update found by the last check that found one; never cleared.
struct PendingUpdate {
  std::mutex lock;
  std::optional<updater::UpdateRecord> record;
};

// Where the install stands, so that a relaunch request can wait for it.
struct UpdateInstallState {
  enum class Phase { Idle, Running, Failed, Installed };
  std::mutex lock;
  std::condition_variable changed;
  Phase phase = Phase::Idle;
};

// What the check, the install and the self-test need from the application.
struct UpdateEnv {
  std::string app_version;
  json::Ordered updater_config;  // the application context's plugins.updater
  std::shared_ptr<http::Client> http;
  std::shared_ptr<EventSink> events;
  std::function<void(const std::string& body)> notify;  // titled "Тальвейн"
  // The signed server list's refresh, run after every completed check.
  std::function<void()> refresh_server_list;
  std::shared_ptr<PendingUpdate> pending;
  std::shared_ptr<UpdateInstallState> install;
  std::function<std::filesystem::path()> executable;  // the running program
  // Ends the application in order and starts `executable` in its place.
  std::function<void(const std::filesystem::path& executable)> relaunch;
  // Whether the application is ending: a running download stops.
  std::function<bool()> quitting;
  updater::Limits limits;
};

// The application's own; `refresh_server_list` comes from the shell.
UpdateEnv update_env(AppHandle app, std::function<void()> refresh_server_list);
// The managed state the update commands share (added before any command).
void add_update_state(ManagedState& state);

struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // display form
};

struct UpdateCheckResult {
  std::string current;
  std::optional<AvailableUpdate> available;
  std::optional<std::string> error;
  std::optional<std::string> endpoint;
};
json::Ordered to_json(const UpdateCheckResult& result);

// 2026-03-01T18:05:07.120+03:00 → "2026-03-01 18:05:07.12 +03:00:00".
std::string display_pub_date(const updater::Timestamp& t);

UpdateCheckResult run_update_check(const UpdateEnv& env);
void notify_update_available(const UpdateEnv& env, const std::string& version);

}  // namespace talvane
