// The pipeline's own events to the pages: `dictation` (the stages of one
// dictation), `file-transcribe` (the stages of one file transcription) and
// `rec-hint` (the microphone gives no signal). Payloads are compact JSON
// with the keys in field order. Every caller discards a failed send.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/event_sink.h"

namespace talvane {

// Milliseconds of recognition or polishing, written with all their digits.
using Millis128 = unsigned __int128;

// Its decimal digits.
std::string to_decimal(Millis128 value);

struct DictationEvent {
  // "started", "chunk", "recognizing", "polishing", "done" or "error".
  std::string stage;
  std::optional<std::string> text;
  std::optional<std::string> error;
  std::optional<Millis128> asr_ms;
  std::optional<Millis128> polish_ms;
  std::optional<std::uint32_t> chunks;
  std::optional<std::string> polish_error;
  std::optional<std::string> paste_note;
  // Written only when they have a value.
  std::optional<bool> polish;
  std::optional<bool> file_button;
  bool operator==(const DictationEvent&) const = default;
};

struct FileTranscribeEvent {
  // "decoding", "transcribing", "polishing", "done", "error" or "cancelled".
  std::string stage;
  std::optional<std::string> name;
  std::optional<std::int32_t> progress;
  std::optional<double> duration_s;
  std::optional<std::uint64_t> text_len;
  std::optional<std::string> paste_note;
  std::optional<std::string> saved_to;
  std::optional<bool> polish_ran;
  std::optional<Millis128> asr_ms;
  std::optional<Millis128> polish_ms;
  std::optional<std::string> polish_error;
  std::optional<std::string> error;
  bool operator==(const FileTranscribeEvent&) const = default;
};

inline constexpr const char* kRecHintText = "Микрофон молчит — запись без сигнала";

// The first eight keys always (null when absent), then polish and
// file_button when set.
std::string dictation_payload(const DictationEvent& event);
// `stage`, then every other key only when set.
std::string file_transcribe_payload(const FileTranscribeEvent& event);

// Broadcast to every page; the sink hands the event off without blocking,
// so these may be called from the audio thread.
std::expected<void, std::string> emit_dictation(EventSink& events, DictationEvent event);
std::expected<void, std::string> emit_file_transcribe(EventSink& events, FileTranscribeEvent event);
std::expected<void, std::string> emit_rec_hint(EventSink& events);

}  // namespace talvane
