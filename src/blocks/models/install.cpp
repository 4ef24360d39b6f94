/*
 * Keeps the state of the single running download and the outcome of the last one, each in its own
 * locked slot. begin_download fills the current slot and gives out a generation number; later
 * updates carry that number and are ignored when it no longer matches. A cancel changes the phase
 * and stores the generation for the task to read. finish_download moves the record to the last
 * slot, which frees the current one for the next download.
 */
#include "blocks/models/install.h"

#include <fmt/format.h>

namespace talvane {

const char* phase_json_text(DownloadPhase phase) {
  switch (phase) {
    case DownloadPhase::Idle: return "idle";
    case DownloadPhase::Downloading: return "downloading";
    case DownloadPhase::Verifying: return "verifying";
    case DownloadPhase::Installing: return "installing";
    case DownloadPhase::Completed: return "completed";
    case DownloadPhase::Cancelling: return "cancelling";
    case DownloadPhase::Cancelled: return "cancelled";
    case DownloadPhase::Failed: return "failed";
  }
  return "idle";
}

const char* phase_name(DownloadPhase phase) {
  switch (phase) {
    case DownloadPhase::Idle: return "Idle";
    case DownloadPhase::Downloading: return "Downloading";
    case DownloadPhase::Verifying: return "Verifying";
    case DownloadPhase::Installing: return "Installing";
    case DownloadPhase::Completed: return "Completed";
    case DownloadPhase::Cancelling: return "Cancelling";
    case DownloadPhase::Cancelled: return "Cancelled";
    case DownloadPhase::Failed: return "Failed";
  }
  return "Idle";
}

json::Ordered to_json(const DownloadProgress& p) {
  json::Ordered o = json::Ordered::object();
  o["phase"] = phase_json_text(p.phase);
  o["id"] = p.id;
  o["version"] = p.version;
  o["downloaded"] = p.downloaded;
  o["total"] = p.total;
  // The key is written even without a reason, as null.
  o["reason"] = p.reason ? json::Ordered(*p.reason) : json::Ordered(nullptr);
  o["generation"] = p.generation;
  return o;
}

std::expected<std::uint64_t, std::string> InstallManager::begin_download(const std::string& id,
                                                                         std::uint32_t version,
                                                                         std::uint64_t total) {
  // A broken slot does not run the lambda, so this preset text is what the caller then gets.
  // request_cancel relies on the same preset.
  std::expected<std::uint64_t, std::string> result = std::unexpected(kInstallStateBroken);
  current_.with([&](std::optional<DownloadProgress>& current) {
    if (current) {
      result = std::unexpected(kDownloadRunning);
      return;
    }
    // fetch_add returns the old value, so the first download gets 1. That keeps 0 free to mean "no
    // cancel request" in cancel_request_.
    std::uint64_t generation = generation_.fetch_add(1) + 1;
    current = DownloadProgress{DownloadPhase::Downloading, id, version, 0, total, std::nullopt, generation};
    result = generation;
  });
  return result;
}

std::expected<void, std::string> InstallManager::request_cancel() {
  std::expected<void, std::string> result = std::unexpected(kInstallStateBroken);
  current_.with([&](std::optional<DownloadProgress>& current) {
    if (!current) {
      result = std::unexpected("нет активного скачивания");
    } else if (current->phase == DownloadPhase::Downloading) {
      current->phase = DownloadPhase::Cancelling;
      cancel_request_.store(current->generation, std::memory_order_release);
      result = {};
    } else {
      result = std::unexpected(
          fmt::format("отмена невозможна: фаза «{}», скачивание уже завершается — дождитесь результата",
                      phase_name(current->phase)));
    }
  });
  return result;
}

// Check and change happen under one lock, so a task moving from Downloading to Verifying loses
// cleanly to a cancel that came first: the phase is then Cancelling and the result is false. A
// stale generation or a broken slot also gives false.
bool InstallManager::transition_phase(std::uint64_t generation, DownloadPhase from, DownloadPhase to) {
  bool moved = false;
  current_.with([&](std::optional<DownloadProgress>& current) {
    if (current && current->generation == generation && current->phase == from) {
      current->phase = to;
      moved = true;
    }
  });
  return moved;
}

void InstallManager::set_downloaded(std::uint64_t generation, std::uint64_t count) {
  current_.with([&](std::optional<DownloadProgress>& current) {
    // Counts are still accepted while cancelling, so finish_cancelled can record the final one.
    if (current && current->generation == generation &&
        (current->phase == DownloadPhase::Downloading || current->phase == DownloadPhase::Cancelling))
      current->downloaded = count;
  });
}

void InstallManager::finish_download(std::uint64_t generation, DownloadPhase phase,
                                     std::optional<std::string> reason) {
  current_.with([&](std::optional<DownloadProgress>& current) {
    if (!current || current->generation != generation) return;
    DownloadProgress record = std::move(*current);
    current.reset();
    record.phase = phase;
    record.reason = std::move(reason);
    // Written while the current slot is still locked. download_snapshot reads current and then
    // last, so once it sees current empty the outcome is already in place. Locking last before
    // current elsewhere would risk a deadlock.
    last_.with([&](std::optional<DownloadProgress>& last) { last = std::move(record); });
  });
}

void InstallManager::finish_cancelled(std::uint64_t generation, std::uint64_t count,
                                      std::optional<std::string> reason) {
  // The count must be set first, because finish_download empties the slot that set_downloaded
  // writes to.
  set_downloaded(generation, count);
  finish_download(generation, DownloadPhase::Cancelled, std::move(reason));
}

DownloadProgress InstallManager::download_snapshot() {
  std::optional<DownloadProgress> found;
  current_.with([&](std::optional<DownloadProgress>& current) { found = current; });
  if (!found) last_.with([&](std::optional<DownloadProgress>& last) { found = last; });
  return found.value_or(DownloadProgress{});
}

std::optional<bool> InstallManager::download_active() {
  std::optional<bool> active;
  current_.with([&](std::optional<DownloadProgress>& current) { active = current.has_value(); });
  return active;
}

}  // namespace talvane
