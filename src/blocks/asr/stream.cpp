/*
 * Cuts silence off 16 kHz audio and passes the rest to a Recognizer, either segment by segment on
 * a worker thread or in one go at stop. The worker adds texts and timings to a StreamRecords it
 * co-owns with the session, with one mutex per group of fields. collect_stream_result joins the
 * thread first, then takes those records, and recognises the whole recording if the worker ended
 * abnormally or left no text. Recognition errors in the streaming path are logged, while
 * recognize_recording returns them.
 */
#include "blocks/asr/stream.h"

#include <cmath>
#include <utility>

#include "lib/log.h"
#include "lib/panic.h"
#include "platform/text.h"

namespace talvane {
namespace {

constexpr float kVoiceSample = 0.002f;
constexpr float kAnySignal = 0.0001f;
constexpr std::size_t kWindow = 1600;        // 100 ms
// 0.3 s is 4,800 samples; exactly 4,800 still goes to the recogniser, because the tests use a
// strict less-than.
constexpr double kShortestVoiceS = 0.3;
constexpr std::size_t kPromptChars = 200;

double voice_seconds(const SampleRange& range) { return static_cast<double>(range.end - range.start) / 16000.0; }

std::span<const float> slice(std::span<const float> samples, const SampleRange& range) {
  return samples.subspan(range.start, range.end - range.start);
}

// End trimming, then window trimming of what is left; relative to `samples`.
SampleRange trim_all(std::span<const float> samples, double& trimmed_ms) {
  const EndTrim ends = trim_ends(samples);
  trimmed_ms += ends.trimmed_ms;
  const SampleRange inner = trim_windows(slice(samples, ends.kept));
  return {ends.kept.start + inner.start, ends.kept.start + inner.end};
}

// The last `count` code points of valid UTF-8 text.
std::string last_chars(std::string_view text, std::size_t count) {
  // Walks back byte by byte and counts only bytes that start a code point, so no character is
  // split. For "да" (4 bytes) and count 1, pos goes to 3, a continuation byte, then to 2, a lead
  // byte, and "а" is returned. Shorter text comes back whole.
  std::size_t pos = text.size();
  std::size_t seen = 0;
  while (pos > 0 && seen < count) {
    --pos;
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) ++seen;
  }
  return std::string(text.substr(pos));
}

}  // namespace

bool has_signal(std::span<const float> samples) {
  for (float x : samples)
    if (std::fabs(x) > kAnySignal) return true;
  return false;
}

Recognizer default_recognizer() {
  return {
      [](const std::string& model_path, bool use_gpu) { return acquire_speech_model(model_path, use_gpu); },
      [](std::span<const float> samples, const std::string& language, const std::optional<std::string>& prompt) {
        return transcribe(samples, language, prompt);
      },
  };
}

EndTrim trim_ends(std::span<const float> samples) {
  const std::size_t n = samples.size();
  // The negated >= makes a NaN sample count as silence. With 16,000 samples and voice from 1,600
  // to 14,399, kept is [1600, 14400) and the 3,200 samples cut give 200 ms.
  std::size_t lead = 0;
  while (lead < n && !(std::fabs(samples[lead]) >= kVoiceSample)) ++lead;
  std::size_t end = n;
  while (end > lead && !(std::fabs(samples[end - 1]) >= kVoiceSample)) --end;
  return {{lead, end}, static_cast<double>(n - (end - lead)) / 16.0};
}

SampleRange trim_windows(std::span<const float> samples) {
  const std::size_t length = samples.size();
  if (length < kWindow) return {0, length};
  auto quiet = [&](std::size_t from) {
    float sum = 0.0f;
    for (float x : samples.subspan(from, kWindow)) sum += x * x;
    return std::sqrt(sum / static_cast<float>(kWindow)) < 0.004f;
  };
  // Start value for when no window is loud: the end of the last full window. For 4,000 samples
  // that is 3,200, and the result becomes [3200, 3200).
  std::size_t start = length / kWindow * kWindow;
  for (std::size_t from = 0; from + kWindow <= length; from += kWindow) {
    if (!quiet(from)) {
      start = from;
      break;
    }
  }
  // Windows here are counted from the end, so they need not line up with the front ones: for 4,000
  // samples the first covers 2,400 to 3,999.
  std::size_t stop = length;
  while (stop >= start + kWindow && quiet(stop - kWindow)) stop -= kWindow;
  const SampleRange kept = stop < start + kWindow ? SampleRange{start, start} : SampleRange{start, stop};
  const double cut_ms = static_cast<double>(length - kept.end) / 16.0;
  if (cut_ms > 0) logf("asr", "хвост: срезано {:.0f} мс (RMS)", cut_ms);
  return kept;
}

std::expected<RecognitionResult, std::string> recognize_recording(std::span<const float> recording,
                                                                  const std::string& model_path,
                                                                  const std::string& language, bool use_gpu,
                                                                  const Recognizer& recognizer) {
  const EndTrim ends = trim_ends(recording);
  logf("asr", "подрезано {:.0f} мс тишины", ends.trimmed_ms);
  const SampleRange inner = trim_windows(slice(recording, ends.kept));
  const SampleRange kept{ends.kept.start + inner.start, ends.kept.start + inner.end};
  // Tested before acquire, so a recording with too little voice costs no model load; it yields an
  // empty result, not an error.
  if (voice_seconds(kept) < kShortestVoiceS) {
    log_line("asr", "пропущено тихих сегментов: 1");
    return RecognitionResult{};
  }
  if (auto loaded = recognizer.acquire(model_path, use_gpu); !loaded) return std::unexpected(loaded.error());
  return recognizer.transcribe(slice(recording, kept), language, std::nullopt);
}

StreamWorker& StreamWorker::operator=(StreamWorker&& other) noexcept {
  // Assigning to a std::thread that is still joinable calls std::terminate, so the old thread is
  // let go first.
  if (thread.joinable()) thread.detach();
  thread = std::move(other.thread);
  ended_normally = std::move(other.ended_normally);
  return *this;
}

StreamWorker::~StreamWorker() {
  if (thread.joinable()) thread.detach();
}

void run_stream_worker(SegmentReceiver segments, std::shared_ptr<StreamRecords> records, StreamWorkerArgs args) {
  auto cancelled = [&] { return args.cancelled && args.cancelled->load(std::memory_order_acquire); };
  // This return still counts as a normal end, so the collector falls back because chunk_texts is
  // empty, not because of the flag.
  if (auto loaded = args.recognizer.acquire(args.model_path, args.use_gpu); !loaded) {
    logf("stream", "модель не загрузилась: {} — на стопе сработает фолбэк", loaded.error());
    return;
  }
  std::optional<std::string> prompt;
  while (auto segment = segments.receive()) {
    if (cancelled()) return;
    if (segment->empty()) continue;
    const EndTrim ends = trim_ends(*segment);
    {
      std::lock_guard guard(records->trim_lock);
      records->trim_stats.trimmed_ms += ends.trimmed_ms;
    }
    if (voice_seconds(ends.kept) < kShortestVoiceS) {
      std::lock_guard guard(records->trim_lock);
      ++records->trim_stats.skipped_segments;
      continue;
    }
    auto result = args.recognizer.transcribe(slice(*segment, ends.kept), args.language, prompt);
    if (!result) {
      logf("stream", "сегмент пропущен: {}", result.error());
      continue;
    }
    // Cancelled while transcribe was running: the finished text is dropped before it reaches the
    // records.
    if (cancelled()) return;
    {
      std::lock_guard guard(records->asr_lock);
      records->asr_ms_total += result->infer_ms;
    }
    const std::string_view text = text::trim(result->text);
    if (text.empty()) continue;
    std::uint32_t count = 0;
    {
      std::lock_guard guard(records->chunks_lock);
      records->chunk_texts.emplace_back(text);
      count = static_cast<std::uint32_t>(records->chunk_texts.size());
    }
    // The next segment gets the tail of this text as its prompt; skipped, failed or empty segments
    // leave the earlier prompt in place.
    prompt = last_chars(text, kPromptChars);
    if (args.events) (void)emit_dictation(*args.events, DictationEvent{.stage = "chunk", .chunks = count});
  }
}

DictationSession spawn_stream_worker(SegmentReceiver segments, StreamWorkerArgs args) {
  DictationSession session;
  StreamWorker worker;
  // Both are shared pointers captured by the thread, so a detached worker can go on writing after
  // the session is gone.
  auto records = session.records;
  auto ended_normally = worker.ended_normally;
  // The receiver moves into the thread through a shared holder, as
  // std::function needs a copyable body.
  auto receiver = std::make_shared<SegmentReceiver>(std::move(segments));
  worker.thread = spawn_thread("stream-worker", [receiver, records, ended_normally, args = std::move(args)]() mutable {
    run_stream_worker(std::move(*receiver), records, std::move(args));
    // Reached only if the body returned; an exception leaves the flag false.
    ended_normally->store(true, std::memory_order_release);
  });
  session.worker = std::move(worker);
  return session;
}

StreamResult collect_stream_result(DictationSession& session, std::span<const float> recording,
                                   const std::string& model_path, const std::string& language, bool use_gpu,
                                   EventSink& events, const Recognizer& recognizer) {
  bool worker_ok = false;
  if (session.worker && session.worker->thread.joinable()) {
    // Blocks until the worker's loop ends, so a sender still held open could keep this waiting.
    session.worker->thread.join();
    worker_ok = session.worker->ended_normally->load(std::memory_order_acquire);
  }
  auto& records = *session.records;
  std::vector<std::string> chunks;
  {
    std::lock_guard guard(records.chunks_lock);
    chunks.swap(records.chunk_texts);
  }
  Millis128 asr_ms = 0;
  {
    std::lock_guard guard(records.asr_lock);
    asr_ms = records.asr_ms_total;
  }
  TrimStats stats;
  {
    std::lock_guard guard(records.trim_lock);
    std::swap(stats, records.trim_stats);
  }
  std::string text;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) text += ' ';
    text += chunks[i];
  }

  // After an abnormal end the whole recording is run even if chunk texts exist. They remain the
  // answer when it proves too short or recognition fails, since text is replaced only on success.
  if (!(worker_ok && !text::trim(text).empty()) && has_signal(recording)) {
    (void)emit_dictation(events, DictationEvent{.stage = "recognizing"});
    const SampleRange kept = trim_all(recording, stats.trimmed_ms);
    if (voice_seconds(kept) < kShortestVoiceS) {
      ++stats.skipped_segments;
    } else {
      auto result = [&]() -> std::expected<RecognitionResult, std::string> {
        if (auto loaded = recognizer.acquire(model_path, use_gpu); !loaded) return std::unexpected(loaded.error());
        return recognizer.transcribe(slice(recording, kept), language, std::nullopt);
      }();
      if (result) {
        text = result->text;
        asr_ms += result->infer_ms;
      } else {
        logf("stream", "фолбэк не удался: {}", result.error());
      }
    }
  }
  logf("asr", "подрезано {:.0f} мс тишины", stats.trimmed_ms);
  logf("asr", "пропущено тихих сегментов: {}", stats.skipped_segments);
  return {std::move(text), asr_ms};
}

}  // namespace talvane
