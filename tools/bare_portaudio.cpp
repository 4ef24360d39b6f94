// The bare PortAudio start for tools/bench_dictation: one process, one
// default input device, as PortAudio's own example opens it. Prints
//   INIT_OPEN_MS OPEN_MS
// the first: initialise, open and start a stream until its first buffer
// arrives (what every press cost while PortAudio was initialised afresh for
// each recording); the second: the same without the initialisation, on the
// library initialised by the first (the least a start can take). Exits 1
// when there is no default input device.
#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> delivered{false};

int on_input(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void*) {
  delivered.store(true);
  return paContinue;
}

// Opens and starts the default input until its first buffer; milliseconds
// since `from`, or a negative number on failure.
double first_buffer(Clock::time_point from) {
  const PaDeviceIndex device = Pa_GetDefaultInputDevice();
  const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
  if (!info) return -1;
  PaStreamParameters input{};
  input.device = device;
  input.channelCount = info->maxInputChannels < 2 ? info->maxInputChannels : 2;
  input.sampleFormat = paFloat32;
  input.suggestedLatency = info->defaultLowInputLatency;
  PaStream* stream = nullptr;
  delivered.store(false);
  if (Pa_OpenStream(&stream, &input, nullptr, info->defaultSampleRate, paFramesPerBufferUnspecified, paNoFlag,
                    on_input, nullptr) != paNoError)
    return -1;
  double ms = -1;
  if (Pa_StartStream(stream) == paNoError) {
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (!delivered.load() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (delivered.load()) ms = std::chrono::duration<double, std::milli>(Clock::now() - from).count();
  }
  Pa_CloseStream(stream);
  return ms;
}

}  // namespace

int main() {
  const auto start = Clock::now();
  if (Pa_Initialize() != paNoError) return 1;
  const double cold = first_buffer(start);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double warm = first_buffer(Clock::now());
  Pa_Terminate();
  if (cold < 0 || warm < 0) return 1;
  std::printf("%.1f %.1f\n", cold, warm);
  return 0;
}
