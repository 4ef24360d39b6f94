// The audio library's initialisation and when to renew it. PortAudio lists
// the devices only when it initialises, and a failed initialisation stays
// failed; initialising probes every device the sound system defines, which
// takes far longer than a press may wait. So the library is kept
// initialised and renewed in the background whenever the devices may have
// changed: once nothing uses it any more (after every recording), and when
// the system's set of sound devices changes. A start then finds it ready.
// Without a watch on the devices, every start with nothing in use renews
// it itself, so a microphone plugged in later is still seen.
//
// Devices found and streams opened hold the library: it is never renewed
// under them. Not thread-safe: the caller serialises every call.
#pragma once

#include <cstdint>
#include <functional>

namespace talvane::audio {

class LibraryLifetime {
 public:
  // `initialise` returns 0 on success, else the library's error code.
  LibraryLifetime(std::function<int()> initialise, std::function<void()> terminate)
      : initialise_(std::move(initialise)), terminate_(std::move(terminate)) {}

  // Before looking for a device: initialised afresh when it is not ready,
  // or when a renewal is due and nothing holds it. 0 when it is ready.
  int ensure_ready() {
    if (ready_ && !(renewal_due() || (!watched_ && holds_ == 0))) return 0;
    if (ready_) {
      terminate_();
      ready_ = false;
    }
    int status = initialise_();
    stale_ = false;
    if (status == 0) {
      ready_ = true;
      ++generation_;
    }
    return status;
  }

  // The set of devices may have changed since the last initialisation.
  void devices_changed() { stale_ = true; }
  // Whether the background should renew the library now.
  bool renewal_due() const { return stale_ && holds_ == 0; }
  // A watch reports device changes (devices_changed); without one every
  // start renews the library.
  void set_watched(bool watched) { watched_ = watched; }

  // Devices found under another generation are gone.
  bool current(std::uint64_t generation) const { return ready_ && generation == generation_; }
  std::uint64_t generation() const { return generation_; }

  void hold() { ++holds_; }
  // True when that was the last hold: a renewal is due now.
  bool release() {
    if (holds_ == 0 || --holds_ > 0) return false;
    stale_ = true;
    return true;
  }

 private:
  std::function<int()> initialise_;
  std::function<void()> terminate_;
  bool ready_ = false;
  bool stale_ = false;
  bool watched_ = false;
  std::uint64_t generation_ = 0;
  int holds_ = 0;
};

}  // namespace talvane::audio
