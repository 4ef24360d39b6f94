// The pipeline's events to the pages. `file-transcribe` carries the stages
// of one file transcription: "decoding", "transcribing", "polishing",
// "done", "error" and "cancelled". Senders discard a failed send.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/event_sink.h"
#include "platform/json.h"

namespace talvane {

// Payload of `file-transcribe`. Keys in field order; an absent field is
// left out of the object (duration_s is null when present but not finite).
struct FileTranscribeEvent {
  std::string stage;
  std::optional<std::string> name;
  std::optional<std::int32_t> progress;
  std::optional<double> duration_s;
  std::optional<std::uint64_t> text_len;
  std::optional<std::string> paste_note;
  std::optional<std::string> saved_to;
  std::optional<bool> polish_ran;
  std::optional<std::uint64_t> asr_ms;
  std::optional<std::uint64_t> polish_ms;
  std::optional<std::string> polish_error;
  std::optional<std::string> error;
  bool operator==(const FileTranscribeEvent&) const = default;
};

json::Ordered to_json(const FileTranscribeEvent& event);

std::expected<void, std::string> emit_file_transcribe(EventSink& sink, const FileTranscribeEvent& event);

}  // namespace talvane
