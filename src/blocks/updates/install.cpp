/*
 * Turns the record in the pending slot into an installed program and hands the result to the
 * relaunch. An install copies the record, claims the phase, downloads, verifies and unpacks, and
 * each step runs only when the one before it succeeded. The phase ties install and relaunch
 * together: it goes to Running, then to Failed or Installed, and a relaunch request sleeps while
 * it is Running. Recovery of a cut-off install is a separate entry that uses neither the slot nor
 * the phase.
 */
#include "blocks/updates/install.h"

#include <fmt/format.h>

#include "lib/log.h"
#include "platform/update_install.h"

namespace talvane {
namespace {

using Phase = UpdateInstallState::Phase;

// The phase changes under the lock, so a waiter cannot miss it between testing its condition and
// going to sleep. The notice follows the unlock, so a woken thread need not wait for this one.
void set_phase(UpdateInstallState& state, Phase phase) {
  {
    std::lock_guard guard(state.lock);
    state.phase = phase;
  }
  state.changed.notify_all();
}

// Sets executable only on success; on every error path it stays as the caller passed it.
std::expected<void, std::string> download_verify_install(const UpdateEnv& env, const updater::UpdateRecord& record,
                                                         std::filesystem::path& executable) {
  // Refusals that need no download come first.
  auto installation = updater::installation_of(env.executable());
  if (!installation) return std::unexpected(installation.error());
  if (auto secure = updater::check_archive_address(record); !secure) return secure;
  std::uint64_t downloaded = 0;
  auto archive = updater::download_archive(*env.http, record, env.limits,
                                           [&](std::size_t chunk, std::optional<std::uint64_t> total) {
                                             // Each call brings only the newest piece, so the sum
                                             // is kept here: pieces of 1000 and 500 bytes are
                                             // reported as 1000, then 1500. An unknown total is
                                             // sent as null.
                                             downloaded += chunk;
                                             json::Ordered progress = json::Ordered::object();
                                             progress["downloaded"] = downloaded;
                                             progress["total"] = total ? json::Ordered(*total) : json::Ordered(nullptr);
                                             (void)env.events->emit_all("update-progress", json::write_compact(progress));
                                           },
                                           env.quitting);
  if (!archive) return std::unexpected(archive.error());
  if (auto verified = updater::verify_archive(updater::config_from_json(env.updater_config), record, *archive);
      !verified)
    return verified;
  // Only a verified archive counts as downloaded: the page restarts the
  // application soon after this event.
  (void)env.events->emit_all("update-download-finished", "null");
  if (auto installed = updater::install_archive(*archive, *installation); !installed) return installed;
  executable = *installation / updater::kExecutable;
  return {};
}

}  // namespace

void finish_interrupted_update(const UpdateEnv& env) {
  if (!env.executable) return;
  auto installation = updater::marked_installation_of(env.executable());
  if (!installation) return;
  for (const auto& line : updater::recover_installation(*installation)) log_line("update", line);
}

std::expected<void, std::string> install_pending_update(const UpdateEnv& env) {
  if (!env.pending || !env.install) return std::unexpected(std::string(kCheckFirstText));
  std::optional<updater::UpdateRecord> record;
  {
    std::lock_guard guard(env.pending->lock);
    // The copy lets the slot's lock go before the long download, and a check that stores another
    // record meanwhile does not change the one being installed.
    record = env.pending->record;
  }
  if (!record) return std::unexpected(std::string(kCheckFirstText));
  {
    std::lock_guard guard(env.install->lock);
    // Test and claim share one lock, so of two simultaneous calls only one reaches Running. Idle
    // and Failed both pass, which allows another try after a failure.
    if (env.install->phase == Phase::Running || env.install->phase == Phase::Installed)
      return std::unexpected(std::string(kInstallRunningText));
    env.install->phase = Phase::Running;
  }
  std::filesystem::path executable;
  auto done = download_verify_install(env, *record, executable);
  if (!done) {
    logf("update", "установка не удалась: {}", done.error());
    // Leaving Running here is what wakes a waiting relaunch request; without it the request would
    // wait for good.
    set_phase(*env.install, Phase::Failed);
    return done;
  }
  // The relaunch target is set before a waiting relaunch request is let go:
  // the first target set wins, and this process's own executable is the old
  // program, already moved aside.
  log_line("update", "установлено, перезапуск");
  env.relaunch(executable);
  set_phase(*env.install, Phase::Installed);
  return {};
}

std::expected<void, std::string> cmd_update_relaunch(const UpdateEnv& env) {
  log_line("update", "перезапуск по запросу пользователя");
  Phase phase = Phase::Idle;
  if (env.install) {
    std::unique_lock guard(env.install->lock);
    // Returns at once when no install is running, and tests again after a spurious wake-up.
    // Without install state the phase stays Idle and the relaunch goes ahead.
    env.install->changed.wait(guard, [&] { return env.install->phase != Phase::Running; });
    phase = env.install->phase;
  }
  if (phase == Phase::Failed) return std::unexpected(std::string(kRelaunchAfterFailureText));
  // After an install the relaunch is already on its way; the first request wins.
  env.relaunch(env.executable());
  return {};
}

}  // namespace talvane
