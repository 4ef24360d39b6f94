// The model download manager: at most one download runs at a time, and
// InstallManager is the one process-wide record of it (the download in
// progress, the outcome of the last one, the download counter and the
// user's cancel request). The download task reports through it, the model
// commands start and cancel downloads through it, the status command and the
// self-test read it. It performs no input or output.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "platform/json.h"

namespace talvane {

enum class DownloadPhase : std::uint8_t {
  Idle = 0,
  Downloading = 1,
  Verifying = 2,
  Installing = 3,
  Completed = 4,
  Cancelling = 5,
  Cancelled = 6,
  Failed = 7,
};

// "downloading", "completed", ... as written in JSON.
const char* phase_json_text(DownloadPhase phase);
// `Downloading`, `Cancelling`, ... as named in messages.
const char* phase_name(DownloadPhase phase);

struct DownloadProgress {
  DownloadPhase phase = DownloadPhase::Idle;
  std::string id;
  std::uint32_t version = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::optional<std::string> reason;
  std::uint64_t generation = 0;
  bool operator==(const DownloadProgress&) const = default;
};

json::Ordered to_json(const DownloadProgress& progress);

inline constexpr const char* kInstallStateBroken = "состояние установки заблокировано";
inline constexpr const char* kDownloadRunning = "скачивание уже идёт";
inline constexpr const char* kCancelledByUser = "отменено пользователем";
inline constexpr const char* kDownloadAborted = "скачивание прервано внутренней ошибкой";

// A value behind a lock that turns "broken" for good when an exception
// leaves a critical section; a broken slot refuses every later access.
template <class T>
class BreakableSlot {
 public:
  // Runs fn(value) under the lock; false (fn not run) when broken.
  template <class F>
  bool with(F&& fn) {
    std::lock_guard guard(mutex_);
    if (broken_) return false;
    try {
      fn(value_);
    } catch (...) {
      broken_ = true;
      throw;
    }
    return true;
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;
  T value_{};
};

class InstallManager {
 public:
  // The new download's generation, or "скачивание уже идёт" / the broken
  // lock's text.
  std::expected<std::uint64_t, std::string> begin_download(const std::string& id, std::uint32_t version,
                                                           std::uint64_t total);
  std::expected<void, std::string> request_cancel();
  bool transition_phase(std::uint64_t generation, DownloadPhase from, DownloadPhase to);
  void set_downloaded(std::uint64_t generation, std::uint64_t count);
  void finish_download(std::uint64_t generation, DownloadPhase phase, std::optional<std::string> reason);
  void finish_cancelled(std::uint64_t generation, std::uint64_t count, std::optional<std::string> reason);
  // The running download, else the last finished one, else the idle
  // placeholder.
  DownloadProgress download_snapshot();

  // The task's side of a cancel: cleared at its start, read after every
  // chunk.
  std::uint64_t take_cancel_request() { return cancel_request_.exchange(0); }
  std::uint64_t cancel_request() const { return cancel_request_.load(std::memory_order_acquire); }
  // Whether a download is running; none when its lock is broken.
  std::optional<bool> download_active();

 private:
  friend struct InstallManagerTestAccess;

  BreakableSlot<std::optional<DownloadProgress>> current_;
  BreakableSlot<std::optional<DownloadProgress>> last_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> cancel_request_{0};
};

}  // namespace talvane
