// Where back-end events go: every listener of every window. The desktop
// shell implements this; blocks emit through it without knowing who
// listens.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvane {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload` is compact JSON text. Must not block on the main thread.
  virtual std::expected<void, std::string> emit_all(std::string_view event, std::string_view payload) = 0;
};

// Keeps every event it is given, in order; for tests.
class RecordingEventSink : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  std::expected<void, std::string> emit_all(std::string_view event, std::string_view payload) override {
    std::lock_guard guard(lock_);
    if (!failure_.empty()) return std::unexpected(failure_);
    events_.push_back({std::string(event), std::string(payload)});
    return {};
  }

  std::vector<Event> events() const {
    std::lock_guard guard(lock_);
    return events_;
  }
  std::vector<Event> named(std::string_view name) const {
    std::lock_guard guard(lock_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard guard(lock_);
    events_.clear();
  }
  // Every later emit fails with `message` (empty: succeed again).
  void fail_with(std::string message) {
    std::lock_guard guard(lock_);
    failure_ = std::move(message);
  }

 private:
  mutable std::mutex lock_;
  std::vector<Event> events_;
  std::string failure_;
};

}  // namespace talvane
