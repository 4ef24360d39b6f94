// A scripted audio host for capture tests. Each stream it opens delivers
// the buffers its script gives, one after another, on a thread of its own;
// before each buffer the test clock moves on by that buffer's duration, so
// time-dependent behaviour follows the audio and never real time. Devices,
// configurations and stream failures are set on demand.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "blocks/capture/capture.h"
#include "platform/audio_input.h"
#include "support/eventually.h"

namespace talvane::testing {

// A monotonic clock that moves only when told to.
class ManualClock {
 public:
  MonotonicTime now() const { return MonotonicTime{} + std::chrono::hours(1) + std::chrono::nanoseconds(offset_.load()); }
  void advance(std::chrono::nanoseconds by) { offset_ += by.count(); }
  CaptureClock capture_clock(std::uint64_t wall_ms = 1'700'000'000'000) {
    return {[this] { return now(); }, [wall_ms]() -> std::optional<std::uint64_t> { return wall_ms; }};
  }

 private:
  std::atomic<std::int64_t> offset_{0};
};

// One delivered buffer: interleaved samples in the stream's format.
struct FakeBuffer {
  std::vector<float> f32;
  std::vector<std::int16_t> i16;
  // Reported through the stream's error callback before the data.
  std::optional<std::string> stream_error;
  // The stream dies here instead: its end callback gets this text and no
  // buffer follows.
  std::optional<std::string> stream_end;
};

// The script: buffer `index` of the stream `stream` (0 for the first stream
// opened, 1 for the first reopened one, …); none ends the stream's data.
using FakeScript = std::function<std::optional<FakeBuffer>(std::size_t stream, std::size_t index)>;

class FakeAudioHost : public audio::AudioHost, public std::enable_shared_from_this<FakeAudioHost> {
 public:
  explicit FakeAudioHost(ManualClock& clock) : clock_(clock) {}

  // What the default device reports; changed at any time.
  struct DeviceSettings {
    bool present = true;
    std::expected<std::string, std::string> name = std::string("Fake Mic");
    std::expected<audio::InputConfig, audio::ConfigError> config =
        audio::InputConfig{1, 48000, audio::SampleFormat::F32, "f32"};
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
  };

  void set_device(DeviceSettings settings) {
    std::lock_guard guard(lock_);
    settings_ = std::move(settings);
  }
  DeviceSettings device() const {
    std::lock_guard guard(lock_);
    return settings_;
  }
  // Runs at the start of every device lookup with its number (0 for the
  // first); a test may hold a lookup here.
  void on_lookup(std::function<void(std::size_t)> hook) {
    std::lock_guard guard(lock_);
    lookup_hook_ = std::move(hook);
  }
  void set_script(FakeScript script) {
    std::lock_guard guard(lock_);
    script_ = std::move(script);
  }

  // The configurations streams were opened with, in order.
  std::vector<audio::InputConfig> opened() const {
    std::lock_guard guard(lock_);
    return opened_;
  }
  // The test clock's reading when each stream was opened.
  std::vector<MonotonicTime> opened_at() const {
    std::lock_guard guard(lock_);
    return opened_at_;
  }
  // Streams whose script has run out.
  std::size_t drained() const {
    std::lock_guard guard(lock_);
    return drained_;
  }
  std::size_t open_streams() const { return open_streams_.load(); }

  std::shared_ptr<audio::InputDevice> default_input_device() override;

 private:
  friend class FakeDevice;
  friend class FakeStream;

  ManualClock& clock_;
  mutable std::mutex lock_;
  DeviceSettings settings_;
  FakeScript script_ = [](std::size_t, std::size_t) { return std::optional<FakeBuffer>{}; };
  std::vector<audio::InputConfig> opened_;
  std::vector<MonotonicTime> opened_at_;
  std::size_t drained_ = 0;
  std::atomic<std::size_t> open_streams_{0};
  std::function<void(std::size_t)> lookup_hook_;
  std::size_t lookups_ = 0;
};

class FakeStream : public audio::InputStream {
 public:
  FakeStream(std::shared_ptr<FakeAudioHost> host, std::size_t index, audio::InputConfig config,
             audio::DataCallback data, audio::ErrorCallback error, audio::EndCallback ended)
      : host_(std::move(host)), index_(index), config_(std::move(config)), data_(std::move(data)),
        error_(std::move(error)), ended_(std::move(ended)) {
    ++host_->open_streams_;
  }
  ~FakeStream() override {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    --host_->open_streams_;
  }

  std::expected<void, std::string> play() override {
    if (auto failure = host_->device().play_error) return std::unexpected(*failure);
    thread_ = std::thread([this] { deliver(); });
    return {};
  }

 private:
  void deliver() {
    FakeScript script;
    {
      std::lock_guard guard(host_->lock_);
      script = host_->script_;
    }
    for (std::size_t i = 0;; ++i) {
      {
        std::lock_guard guard(lock_);
        if (stopping_) return;
      }
      auto buffer = script(index_, i);
      if (!buffer) break;
      if (buffer->stream_end) {
        if (ended_) ended_(*buffer->stream_end);
        break;
      }
      const std::size_t samples = buffer->f32.empty() ? buffer->i16.size() : buffer->f32.size();
      const std::size_t frames = samples / (config_.channels == 0 ? 1 : config_.channels);
      host_->clock_.advance(std::chrono::nanoseconds(
          static_cast<std::int64_t>(1e9 * static_cast<double>(frames) / config_.sample_rate)));
      if (buffer->stream_error && error_) error_(*buffer->stream_error);
      if (auto* f32 = std::get_if<audio::F32Callback>(&data_)) {
        (*f32)(buffer->f32);
      } else if (auto* i16 = std::get_if<audio::I16Callback>(&data_)) {
        (*i16)(buffer->i16);
      }
    }
    {
      std::lock_guard guard(host_->lock_);
      ++host_->drained_;
    }
    std::unique_lock guard(lock_);
    wake_.wait(guard, [&] { return stopping_; });
  }

  std::shared_ptr<FakeAudioHost> host_;
  std::size_t index_;
  audio::InputConfig config_;
  audio::DataCallback data_;
  audio::ErrorCallback error_;
  audio::EndCallback ended_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

class FakeDevice : public audio::InputDevice {
 public:
  explicit FakeDevice(std::shared_ptr<FakeAudioHost> host) : host_(std::move(host)) {}
  std::expected<std::string, std::string> name() const override { return host_->device().name; }
  std::expected<audio::InputConfig, audio::ConfigError> default_input_config() const override {
    return host_->device().config;
  }
  std::expected<std::unique_ptr<audio::InputStream>, std::string> build_input_stream(
      const audio::InputConfig& config, audio::DataCallback data, audio::ErrorCallback error,
      audio::EndCallback ended) override {
    if (auto failure = host_->device().build_error) return std::unexpected(*failure);
    std::size_t index = 0;
    {
      std::lock_guard guard(host_->lock_);
      index = host_->opened_.size();
      host_->opened_.push_back(config);
      host_->opened_at_.push_back(host_->clock_.now());
    }
    return std::make_unique<FakeStream>(host_, index, config, std::move(data), std::move(error), std::move(ended));
  }

 private:
  std::shared_ptr<FakeAudioHost> host_;
};

inline std::shared_ptr<audio::InputDevice> FakeAudioHost::default_input_device() {
  std::function<void(std::size_t)> hook;
  std::size_t call = 0;
  {
    std::lock_guard guard(lock_);
    hook = lookup_hook_;
    call = lookups_++;
  }
  if (hook) hook(call);
  if (!device().present) return nullptr;
  return std::make_shared<FakeDevice>(shared_from_this());
}

}  // namespace talvane::testing
