// Audio input from the system's sound service: the default input device,
// its name and default configuration, and a running input stream that hands
// interleaved 32-bit float or 16-bit integer samples to a data callback on
// the audio system's own thread.
//
// Dropping a stream stops it; the drop waits for a callback that is still
// running, so it must never happen while holding a lock that callback takes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>

namespace talvane::audio {

enum class SampleFormat { F32, I16, Other };

struct InputConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
  std::string format_name;  // the library's name of the format ("f32", "i16", "u8", …)
};

// Why a device's default configuration cannot be read.
struct ConfigError {
  enum class Kind { StreamTypeNotSupported, DeviceNotAvailable, BackendSpecific };
  Kind kind = Kind::BackendSpecific;
  std::string backend_text;  // only for BackendSpecific
};

// "StreamTypeNotSupported", "DeviceNotAvailable", or
// "BackendSpecific { err: BackendSpecificError { description: "…" } }".
std::string debug_name(const ConfigError& error);

// Ok("name") or Err(…): the device-name query in its debug form.
std::string debug_device_name(const std::expected<std::string, std::string>& name);

// One delivered buffer of interleaved samples; frame k starts at sample
// k × channels.
using F32Callback = std::function<void(std::span<const float>)>;
using I16Callback = std::function<void(std::span<const std::int16_t>)>;
using DataCallback = std::variant<F32Callback, I16Callback>;
// A problem of the running stream, as the library's error text. Runs on
// the audio thread.
using ErrorCallback = std::function<void(const std::string&)>;
// The stream has stopped delivering on its own (the device went away, the
// library gave up on it), with the library's text. Called at most once, on
// a library thread; never for a stream the program drops itself.
using EndCallback = std::function<void(const std::string&)>;

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts delivering buffers; the library's error text on failure.
  virtual std::expected<void, std::string> play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual std::expected<std::string, std::string> name() const = 0;
  virtual std::expected<InputConfig, ConfigError> default_input_config() const = 0;
  // Opens (does not start) a stream with the configuration's channel count,
  // rate and format and the system's default buffer size. The callback's
  // kind must match the configuration's format.
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
      const InputConfig& config, DataCallback data, ErrorCallback error, EndCallback ended) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // None when the system has no default input device. The devices as the
  // library last listed them: it lists them afresh after every recording
  // and whenever the system's sound devices change, so a device plugged in
  // (or a sound service started) since the last recording is seen.
  virtual std::shared_ptr<InputDevice> default_input_device() = 0;
};

// The system's sound service through PortAudio (on Linux over ALSA's
// default device, which reaches PulseAudio or PipeWire). One per process;
// until prepare_system_audio() the library is initialised when a recording
// starts.
std::shared_ptr<AudioHost> system_audio_host();

// From now on the library is initialised in the background: at once, after
// each recording and when the sound devices change, so that a recording
// finds it ready. The application calls it once at start; a process that
// never calls it starts no background thread (a background initialisation
// racing with the process's exit can abort it in the audio plugins).
void prepare_system_audio();

}  // namespace talvane::audio
