// Tells when the system's set of sound devices changes: an inotify watch on
// the directory of their device nodes (/dev/snd), where a card plugged in
// or removed creates or removes its nodes, and on its parent, where the
// directory itself appears with the first card and goes with the last.
// udev gives a new node its owner and mode just after creating it, so a
// change counts only once the directory has been quiet for a moment.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace talvane::audio {

class SoundDeviceWatch {
 public:
  // Watches `dir`; `changed` runs on the watch's own thread once the
  // directory has been quiet for `settle` after a change. The error text
  // when inotify cannot be used.
  static std::expected<std::unique_ptr<SoundDeviceWatch>, std::string> start(
      const std::filesystem::path& dir, std::chrono::milliseconds settle, std::function<void()> changed);
  // Stops the thread; `changed` is not called after this returns.
  ~SoundDeviceWatch();
  SoundDeviceWatch(const SoundDeviceWatch&) = delete;
  SoundDeviceWatch& operator=(const SoundDeviceWatch&) = delete;

  struct State;

 private:
  explicit SoundDeviceWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace talvane::audio
