// Recognition of a dictation: in streaming mode a worker thread recognises
// each segment capture cuts while the user still speaks, and at stop
// collect_stream_result joins its texts (or recognises the whole recording
// when the worker produced nothing usable); in one-shot mode
// recognize_recording recognises the whole recording at stop. Both trim
// silence first. All audio here is 16 kHz mono.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "blocks/asr/asr.h"
#include "blocks/asr/steps.h"
#include "blocks/capture/capture.h"
#include "blocks/pipeline_events.h"
#include "platform/event_sink.h"

namespace talvane {

// The recogniser: loads the speech model, then runs one recognition. The
// program uses acquire_speech_model and transcribe; tests inject their own.
struct Recognizer {
  std::function<std::expected<void, std::string>(const std::string& model_path, bool use_gpu)> acquire;
  std::function<std::expected<RecognitionResult, std::string>(
      std::span<const float> samples, const std::string& language, const std::optional<std::string>& prompt)>
      transcribe;
};

Recognizer default_recognizer();

// Whether some sample's magnitude exceeds 0.0001 (a microphone that gives
// anything at all).
bool has_signal(std::span<const float> samples);

// End trimming: [first, one past the last) sample with |x| ≥ 0.002 ([n, n)
// when none), and the milliseconds cut off (16 samples a millisecond).
struct EndTrim {
  SampleRange kept;
  double trimmed_ms = 0;
};
EndTrim trim_ends(std::span<const float> samples);

// Window trimming of a range: 100 ms windows (1,600 samples) with RMS under
// 0.004 are cut from the front (aligned to the range's start) and the back
// (aligned to its end); nothing remains when no window is loud. Ranges
// under 1,600 samples stay whole. Logs the milliseconds cut at the back.
// The result is relative to `samples`.
SampleRange trim_windows(std::span<const float> samples);

struct TrimStats {
  double trimmed_ms = 0;
  std::uint32_t skipped_segments = 0;
};

// What the worker fills and the collector empties, each under its lock.
struct StreamRecords {
  std::mutex chunks_lock;
  std::vector<std::string> chunk_texts;
  std::mutex asr_lock;
  Millis128 asr_ms_total = 0;
  std::mutex trim_lock;
  TrimStats trim_stats;
};

// The worker thread; a handle that is dropped unjoined is detached.
struct StreamWorker {
  std::thread thread;
  // Set when the worker's body returned normally (not through a failure).
  std::shared_ptr<std::atomic<bool>> ended_normally = std::make_shared<std::atomic<bool>>(false);

  StreamWorker() = default;
  StreamWorker(StreamWorker&&) noexcept = default;
  StreamWorker& operator=(StreamWorker&& other) noexcept;
  ~StreamWorker();
};

// The record of one streaming recording, shared by the toggle, the worker
// and the finishing task. Dropping it closes the channel (its sender) and
// detaches the worker, which ends by itself once the channel is drained.
struct DictationSession {
  std::optional<SegmentSender> sender;
  std::shared_ptr<StreamRecords> records = std::make_shared<StreamRecords>();
  std::optional<StreamWorker> worker;
};

// Everything the worker works with. `events` must outlive the worker (the
// application's sink); `cancelled` is the cancel flag of the worker's own
// dictation.
struct StreamWorkerArgs {
  std::string model_path;
  std::string language;
  bool use_gpu = false;
  EventSink* events = nullptr;
  std::shared_ptr<const std::atomic<bool>> cancelled;
  Recognizer recognizer;
};

// The worker's body: recognises segments until the channel closes, the
// dictation is cancelled or the model cannot be loaded.
void run_stream_worker(SegmentReceiver segments, std::shared_ptr<StreamRecords> records, StreamWorkerArgs args);

// Starts the worker on a plain thread; the session has no sender yet.
DictationSession spawn_stream_worker(SegmentReceiver segments, StreamWorkerArgs args);

struct StreamResult {
  std::string text;
  Millis128 asr_ms = 0;
};

// Waits for the worker, joins its chunk texts with single spaces, and falls
// back to recognising the whole recording when the worker failed or gave
// no text. Never fails.
StreamResult collect_stream_result(DictationSession& session, std::span<const float> recording,
                                   const std::string& model_path, const std::string& language, bool use_gpu,
                                   EventSink& events, const Recognizer& recognizer = default_recognizer());

// One-shot: trims, skips under 0.3 s of voice, loads the model and
// recognises.
std::expected<RecognitionResult, std::string> recognize_recording(std::span<const float> recording,
                                                                  const std::string& model_path,
                                                                  const std::string& language, bool use_gpu,
                                                                  const Recognizer& recognizer = default_recognizer());

}  // namespace talvane
