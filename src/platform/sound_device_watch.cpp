/*
 * Runs a thread that polls an inotify descriptor and an eventfd, and calls back once changes to a
 * directory have settled. Each relevant event restarts the quiet period, so a burst of them yields
 * one call. A watch on the parent directory lets the thread attach to the directory again whenever
 * it reappears. The destructor signals the eventfd and joins the thread before the state it uses
 * is freed.
 */
#include "platform/sound_device_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

namespace talvane::audio {

constexpr std::uint32_t kNodeEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;

struct SoundDeviceWatch::State {
  std::filesystem::path dir;
  std::chrono::milliseconds settle{0};
  std::function<void()> changed;
  int inotify = -1;
  int stop = -1;
  int parent_watch = -1;
  int dir_watch = -1;
  std::thread thread;

  ~State() {
    for (int fd : {inotify, stop})
      if (fd >= 0) ::close(fd);
  }

  // Watches the directory when it exists (again).
  void watch_dir() {
    // Gives -1 while the directory is missing, which is no failure: the parent watch leads here
    // again once it appears.
    dir_watch = ::inotify_add_watch(inotify, dir.c_str(), kNodeEvents | IN_ONLYDIR);
  }

  // Reads what is pending; true when it concerns the device nodes.
  bool drain() {
    alignas(inotify_event) std::array<char, 4096> buffer;
    bool relevant = false;
    for (;;) {
      const ssize_t n = ::read(inotify, buffer.data(), buffer.size());
      // The descriptor is non-blocking, so an empty queue ends the loop with an error instead of
      // stalling the thread.
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        // Events vary in length with the name that follows them. Stepping on before the tests
        // keeps the continue below from reading the same event again.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->wd == parent_watch) {
          if (event->len == 0 || dir.filename() != event->name) continue;
          relevant = true;
          if (event->mask & (IN_CREATE | IN_MOVED_TO)) watch_dir();
        } else if (event->wd == dir_watch) {
          relevant = true;
          // The kernel has dropped this watch, as it does when the directory is deleted, so its
          // number no longer stands for anything.
          if (event->mask & IN_IGNORED) dir_watch = -1;
        }
      }
    }
    return relevant;
  }

  void run() {
    ::pthread_setname_np(::pthread_self(), "sound-devices");
    std::optional<std::chrono::steady_clock::time_point> quiet_from;
    for (;;) {
      std::array<pollfd, 2> fds{pollfd{inotify, POLLIN, 0}, pollfd{stop, POLLIN, 0}};
      // With no change pending the poll waits without limit; otherwise for the rest of the quiet
      // period: with a settle of 500 ms and the last event 200 ms ago, 300 ms.
      int timeout = -1;
      if (quiet_from) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *quiet_from + settle - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
      }
      const int ready = ::poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) return;
      // Tested before the events, so a change still settling when the stop comes is dropped
      // without a call.
      if (fds[1].revents) return;
      if (ready > 0 && fds[0].revents) {
        if (drain()) quiet_from = std::chrono::steady_clock::now();
        continue;
      }
      // The timeout is cut to whole milliseconds and a signal may interrupt the poll, so waking
      // does not prove the period is over.
      if (quiet_from && std::chrono::steady_clock::now() >= *quiet_from + settle) {
        quiet_from.reset();
        changed();
      }
    }
  }
};

SoundDeviceWatch::SoundDeviceWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

SoundDeviceWatch::~SoundDeviceWatch() {
  const std::uint64_t one = 1;
  (void)!::write(state_->stop, &one, sizeof one);
  // The callback must not destroy the watch, since the thread would then be joining itself.
  if (state_->thread.joinable()) state_->thread.join();
}

std::expected<std::unique_ptr<SoundDeviceWatch>, std::string> SoundDeviceWatch::start(
    const std::filesystem::path& dir, std::chrono::milliseconds settle, std::function<void()> changed) {
  auto state = std::make_unique<State>();
  state->dir = dir;
  state->settle = settle;
  state->changed = std::move(changed);
  state->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotify < 0) return std::unexpected(std::string(std::strerror(errno)));
  state->stop = ::eventfd(0, EFD_CLOEXEC);
  if (state->stop < 0) return std::unexpected(std::string(std::strerror(errno)));
  state->parent_watch = ::inotify_add_watch(state->inotify, dir.parent_path().c_str(),
                                            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
  if (state->parent_watch < 0) return std::unexpected(dir.parent_path().string() + ": " + std::strerror(errno));
  state->watch_dir();
  State* raw = state.get();
  // The watch owns the state before the thread starts; the state stays at the same heap address,
  // so the raw pointer holds until the join.
  std::unique_ptr<SoundDeviceWatch> watch(new SoundDeviceWatch(std::move(state)));
  raw->thread = std::thread([raw] { raw->run(); });
  return watch;
}

}  // namespace talvane::audio
