// The audio library's initialisation, renewed whenever no stream is open.
// PortAudio lists the devices only when it initialises, and a failed
// initialisation stays failed: keeping either for the life of the process
// would hide a microphone plugged in later, or a sound service that has come
// back. Not thread-safe: the caller serialises every call.
#pragma once

#include <cstdint>
#include <functional>

namespace talvane::audio {

class LibraryLifetime {
 public:
  // `initialise` returns 0 on success, else the library's error code.
  LibraryLifetime(std::function<int()> initialise, std::function<void()> terminate)
      : initialise_(std::move(initialise)), terminate_(std::move(terminate)) {}

  // Before looking for a device: with no stream open, the library is shut
  // down and initialised again. 0 when it is ready.
  int refresh() {
    if (ready_ && open_streams_ > 0) return 0;
    if (ready_) {
      terminate_();
      ready_ = false;
    }
    int status = initialise_();
    if (status == 0) {
      ready_ = true;
      ++generation_;
    }
    return status;
  }

  // Devices found under another generation are gone.
  bool current(std::uint64_t generation) const { return ready_ && generation == generation_; }
  std::uint64_t generation() const { return generation_; }

  void stream_opened() { ++open_streams_; }
  void stream_closed() {
    if (open_streams_ > 0) --open_streams_;
  }

 private:
  std::function<int()> initialise_;
  std::function<void()> terminate_;
  bool ready_ = false;
  std::uint64_t generation_ = 0;
  int open_streams_ = 0;
};

}  // namespace talvane::audio
