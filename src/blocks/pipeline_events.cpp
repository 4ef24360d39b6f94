/*
 * Turns pipeline events into compact JSON text and sends it through the caller's EventSink. Each
 * emit function pairs a fixed event name with its payload, and the payload functions build their
 * objects by appending to one string, with key() placing the commas. The two object payloads treat
 * absent values differently: a dictation mostly writes null, while a file transcription leaves the
 * key out.
 */
#include "blocks/pipeline_events.h"

#include <algorithm>

#include "lib/events.h"
#include "platform/json.h"

namespace talvane {
namespace {

// Appends `,"key":` (no comma before the first member).
void key(std::string& out, const char* name) {
  // A string longer than one character already holds a member after its opening brace. The buffer
  // must therefore start as "{" alone. The name is written unescaped, so it has to be a plain
  // literal.
  if (out.size() > 1) out.push_back(',');
  out += '"';
  out += name;
  out += "\":";
}

void text_or_null(std::string& out, const std::optional<std::string>& value) {
  if (value) json::append_escaped(out, *value); else out += "null";
}

void millis_or_null(std::string& out, const std::optional<Millis128>& value) {
  out += value ? to_decimal(*value) : "null";
}

const char* boolean(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string to_decimal(Millis128 value) {
  std::string digits;
  // Digits come out lowest first and are then reversed: 1250 gives "0521", then "1250". Testing
  // after the first pass makes zero print as "0" instead of an empty string.
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string dictation_payload(const DictationEvent& e) {
  std::string out = "{";
  out.reserve(128);
  key(out, "stage");
  json::append_escaped(out, e.stage);
  key(out, "text");
  text_or_null(out, e.text);
  key(out, "error");
  text_or_null(out, e.error);
  key(out, "asr_ms");
  millis_or_null(out, e.asr_ms);
  key(out, "polish_ms");
  millis_or_null(out, e.polish_ms);
  key(out, "chunks");
  out += e.chunks ? std::to_string(*e.chunks) : "null";
  key(out, "polish_error");
  text_or_null(out, e.polish_error);
  key(out, "paste_note");
  text_or_null(out, e.paste_note);
  // From here an unset value drops the key altogether, so a reader must tell a missing polish from
  // a false one.
  if (e.polish) {
    key(out, "polish");
    out += boolean(*e.polish);
  }
  if (e.file_button) {
    key(out, "file_button");
    out += boolean(*e.file_button);
  }
  out += '}';
  return out;
}

std::string file_transcribe_payload(const FileTranscribeEvent& e) {
  std::string out = "{";
  key(out, "stage");
  json::append_escaped(out, e.stage);
  // Both helpers return before calling key(), so an unset value leaves neither a name nor a stray
  // comma behind.
  auto text = [&](const char* name, const std::optional<std::string>& value) {
    if (!value) return;
    key(out, name);
    json::append_escaped(out, *value);
  };
  auto millis = [&](const char* name, const std::optional<Millis128>& value) {
    if (!value) return;
    key(out, name);
    out += to_decimal(*value);
  };
  text("name", e.name);
  // The test is for presence, not for zero, so a progress of 0 is still written.
  if (e.progress) {
    key(out, "progress");
    out += std::to_string(*e.progress);
  }
  if (e.duration_s) {
    key(out, "duration_s");
    out += json::format_float(*e.duration_s);
  }
  if (e.text_len) {
    key(out, "text_len");
    out += std::to_string(*e.text_len);
  }
  text("paste_note", e.paste_note);
  text("saved_to", e.saved_to);
  if (e.polish_ran) {
    key(out, "polish_ran");
    out += boolean(*e.polish_ran);
  }
  millis("asr_ms", e.asr_ms);
  millis("polish_ms", e.polish_ms);
  text("polish_error", e.polish_error);
  text("error", e.error);
  out += '}';
  return out;
}

std::expected<void, std::string> emit_dictation(EventSink& events, DictationEvent event) {
  return emit_text(events, "dictation", dictation_payload(event));
}

std::expected<void, std::string> emit_file_transcribe(EventSink& events, FileTranscribeEvent event) {
  return emit_text(events, "file-transcribe", file_transcribe_payload(event));
}

std::expected<void, std::string> emit_rec_hint(EventSink& events) {
  // This payload is a bare JSON string, not an object with a stage like the other two.
  return emit_text(events, "rec-hint", json::quote(kRecHintText));
}

}  // namespace talvane
