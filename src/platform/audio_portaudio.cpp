// AudioHost over PortAudio. PortAudio stays initialised between recordings
// and is renewed on a thread of its own once a recording has ended or the
// sound devices have changed (audio_library.h); calls into it other than
// the stream callbacks are serialised by one lock, which the callbacks
// never take.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/audio_input.h"
#include "platform/audio_library.h"
#include "platform/sound_device_watch.h"

namespace talvane::audio {
namespace {

// Where the system keeps its sound device nodes.
constexpr const char* kSoundDeviceDir = "/dev/snd";
// udev sets up a new card's nodes one after another.
constexpr std::chrono::milliseconds kDeviceSettle{500};

// ALSA and JACK write their own diagnostics to standard error, which is our
// log. Initialising PortAudio probes every device ALSA defines, JACK's
// among them, and each probe of a JACK server that does not run writes
// several lines: what the probes find is in PortAudio's answers already.
void silent_alsa_handler(const char*, int, const char*, int, const char*, ...) {}
void silent_jack_handler(const char*) {}

void silence_library_messages() {
  snd_lib_error_set_handler(silent_alsa_handler);
  // JACK's library is loaded by PortAudio or by ALSA's JACK plugin, when
  // it is installed at all; both share its message functions.
  void* jack = ::dlopen("libjack.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (!jack) return;
  using SetHandler = void (*)(void (*)(const char*));
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
    if (auto set = reinterpret_cast<SetHandler>(::dlsym(jack, name))) set(silent_jack_handler);
  }
}

// Never destroyed, like the threads that use them.
std::mutex& library_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::string pa_error_text(PaError error) {
  if (error == paUnanticipatedHostError) {
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (host && host->errorText && *host->errorText)
      return fmt::format("{}: {}", Pa_GetErrorText(error), host->errorText);
  }
  return Pa_GetErrorText(error);
}

// Under library_lock().
LibraryLifetime& library() {
  static auto* lifetime = new LibraryLifetime(
      [] {
        static std::once_flag quiet;
        std::call_once(quiet, silence_library_messages);
        return static_cast<int>(Pa_Initialize());
      },
      [] { Pa_Terminate(); });
  return *lifetime;
}

// The thread that renews the library when asked and a renewal is due.
class Renewal {
 public:
  static Renewal& instance() {
    static auto* renewal = new Renewal;
    return *renewal;
  }

  void request() {
    {
      std::lock_guard guard(lock_);
      requested_ = true;
    }
    wake_.notify_one();
  }

  // Starts the thread and the watch on the devices once; the first
  // initialisation follows at once.
  void start() {
    std::call_once(started_, [this] {
      std::thread([this] { run(); }).detach();
      auto watch = SoundDeviceWatch::start(kSoundDeviceDir, kDeviceSettle, [this] {
        {
          std::lock_guard guard(library_lock());
          library().devices_changed();
        }
        request();
      });
      std::lock_guard guard(library_lock());
      if (watch) watch_ = std::move(*watch);
      library().set_watched(watch_ != nullptr);
      library().devices_changed();
    });
    request();
  }

 private:
  void run() {
    ::pthread_setname_np(::pthread_self(), "audio-renewal");
    for (;;) {
      {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [&] { return requested_; });
        requested_ = false;
      }
      std::lock_guard guard(library_lock());
      if (library().renewal_due()) (void)library().ensure_ready();
    }
  }

  std::once_flag started_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool requested_ = false;
  std::unique_ptr<SoundDeviceWatch> watch_;  // under library_lock()
};

// Gives a hold on the library back; the last one lets the renewal run.
void release_library() {
  bool due = false;
  {
    std::lock_guard guard(library_lock());
    due = library().release();
  }
  if (due) Renewal::instance().request();
}

// What the PortAudio callback needs; lives as long as its stream.
struct CallbackContext {
  DataCallback data;
  ErrorCallback error;
  EndCallback ended;
  int channels = 1;
  // Set before the program closes the stream itself.
  std::atomic<bool> closing{false};
};

// PortAudio calls this when the stream has become inactive: after our own
// close, or when its host thread gave up on the device.
void stream_finished(void* user) {
  auto& context = *static_cast<CallbackContext*>(user);
  if (context.closing.load() || !context.ended) return;
  const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
  std::string text = "the stream stopped delivering audio";
  if (host && host->errorCode != 0 && host->errorText && *host->errorText) text += fmt::format(" ({})", host->errorText);
  try {
    context.ended(text);
  } catch (...) {
  }
}

void report(CallbackContext& context, const std::string& text) {
  if (context.error) context.error(text);
}

int stream_callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags status, void* user) {
  auto& context = *static_cast<CallbackContext*>(user);
  // PortAudio reports stream trouble through these flags; they go the same
  // way as an error of the stream.
  try {
    if (status & paInputOverflow) report(context, "input overflow");
    if (status & paInputUnderflow) report(context, "input underflow");
    if (!input) return paContinue;
    const std::size_t count = frames * static_cast<std::size_t>(context.channels);
    if (auto* f32 = std::get_if<F32Callback>(&context.data)) {
      (*f32)(std::span(static_cast<const float*>(input), count));
    } else if (auto* i16 = std::get_if<I16Callback>(&context.data)) {
      (*i16)(std::span(static_cast<const std::int16_t*>(input), count));
    }
  } catch (const std::exception& e) {
    report(context, e.what());
  } catch (...) {
    report(context, "unknown failure in the input callback");
  }
  return paContinue;
}

class PortAudioStream final : public InputStream {
 public:
  PortAudioStream(PaStream* stream, std::unique_ptr<CallbackContext> context)
      : stream_(stream), context_(std::move(context)) {}
  ~PortAudioStream() override {
    {
      std::lock_guard guard(library_lock());
      context_->closing.store(true);
      // Closing an active stream aborts it and waits for a running callback.
      Pa_CloseStream(stream_);
    }
    release_library();
  }

  std::expected<void, std::string> play() override {
    std::lock_guard guard(library_lock());
    PaError error = Pa_StartStream(stream_);
    if (error != paNoError) return std::unexpected(pa_error_text(error));
    return {};
  }

 private:
  PaStream* stream_;
  std::unique_ptr<CallbackContext> context_;
};

class PortAudioDevice final : public InputDevice {
 public:
  // Under library_lock(): the device holds the library.
  PortAudioDevice(PaDeviceIndex index, std::uint64_t generation) : index_(index), generation_(generation) {
    library().hold();
  }
  ~PortAudioDevice() override { release_library(); }
  PortAudioDevice(const PortAudioDevice&) = delete;
  PortAudioDevice& operator=(const PortAudioDevice&) = delete;

  std::expected<std::string, std::string> name() const override {
    std::lock_guard guard(library_lock());
    const PaDeviceInfo* info = info_locked();
    if (!info || !info->name) return std::unexpected(std::string("device information unavailable"));
    return std::string(info->name);
  }

  std::expected<InputConfig, ConfigError> default_input_config() const override {
    std::lock_guard guard(library_lock());
    const PaDeviceInfo* info = info_locked();
    if (!info) return std::unexpected(ConfigError{ConfigError::Kind::DeviceNotAvailable, {}});
    if (info->maxInputChannels <= 0) return std::unexpected(ConfigError{ConfigError::Kind::StreamTypeNotSupported, {}});
    const double rate = std::round(info->defaultSampleRate);
    if (!(rate >= 1.0 && rate <= 1e7)) {
      return std::unexpected(ConfigError{ConfigError::Kind::BackendSpecific,
                                         fmt::format("invalid default sample rate {}", info->defaultSampleRate)});
    }
    // Sound servers report a dozen or more channels for their default
    // device; capture keeps the first channel and meters at most two.
    InputConfig config;
    config.channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 2));
    config.sample_rate = static_cast<std::uint32_t>(rate);
    config.format = SampleFormat::F32;
    config.format_name = "f32";
    return config;
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const InputConfig& config,
                                                                              DataCallback data, ErrorCallback error,
                                                                              EndCallback ended) override {
    PaSampleFormat format = 0;
    if (config.format == SampleFormat::F32 && std::holds_alternative<F32Callback>(data)) {
      format = paFloat32;
    } else if (config.format == SampleFormat::I16 && std::holds_alternative<I16Callback>(data)) {
      format = paInt16;
    } else {
      return std::unexpected(fmt::format("unsupported sample format {}", config.format_name));
    }
    std::lock_guard guard(library_lock());
    const PaDeviceInfo* info = info_locked();
    if (!info) return std::unexpected(std::string("device information unavailable"));
    PaStreamParameters input{};
    input.device = index_;
    input.channelCount = config.channels;
    input.sampleFormat = format;
    input.suggestedLatency = info->defaultLowInputLatency;
    auto context = std::make_unique<CallbackContext>();
    context->data = std::move(data);
    context->error = std::move(error);
    context->ended = std::move(ended);
    context->channels = config.channels;
    PaStream* stream = nullptr;
    PaError result = Pa_OpenStream(&stream, &input, nullptr, config.sample_rate, paFramesPerBufferUnspecified, paNoFlag,
                                   stream_callback, context.get());
    if (result != paNoError) return std::unexpected(pa_error_text(result));
    Pa_SetStreamFinishedCallback(stream, stream_finished);
    library().hold();
    return std::make_unique<PortAudioStream>(stream, std::move(context));
  }

 private:
  // Under library_lock(); none when the library was initialised again
  // since this device was found (its index means nothing any more).
  const PaDeviceInfo* info_locked() const {
    if (!library().current(generation_)) return nullptr;
    return Pa_GetDeviceInfo(index_);
  }

  PaDeviceIndex index_;
  std::uint64_t generation_;
};

class PortAudioHost final : public AudioHost {
 public:
  PortAudioHost() = default;

  std::shared_ptr<InputDevice> default_input_device() override {
    std::lock_guard guard(library_lock());
    if (library().ensure_ready() != paNoError) return nullptr;
    PaDeviceIndex index = Pa_GetDefaultInputDevice();
    if (index == paNoDevice) return nullptr;
    return std::make_shared<PortAudioDevice>(index, library().generation());
  }
};

}  // namespace

std::shared_ptr<AudioHost> system_audio_host() {
  static auto host = std::make_shared<PortAudioHost>();
  return host;
}

void prepare_system_audio() { Renewal::instance().start(); }

}  // namespace talvane::audio
