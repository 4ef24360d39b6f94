#include "blocks/pipeline_events.h"

#include "lib/events.h"

namespace talvane {
namespace {

template <class T>
void put(json::Ordered& o, const char* key, const std::optional<T>& value) {
  if (value) o[key] = *value;
}

}  // namespace

json::Ordered to_json(const FileTranscribeEvent& e) {
  json::Ordered o = json::Ordered::object();
  o["stage"] = e.stage;
  put(o, "name", e.name);
  put(o, "progress", e.progress);
  if (e.duration_s) o["duration_s"] = json::float_or_null(e.duration_s);
  put(o, "text_len", e.text_len);
  put(o, "paste_note", e.paste_note);
  put(o, "saved_to", e.saved_to);
  put(o, "polish_ran", e.polish_ran);
  put(o, "asr_ms", e.asr_ms);
  put(o, "polish_ms", e.polish_ms);
  put(o, "polish_error", e.polish_error);
  put(o, "error", e.error);
  return o;
}

std::expected<void, std::string> emit_file_transcribe(EventSink& sink, const FileTranscribeEvent& event) {
  return emit_json(sink, "file-transcribe", to_json(event));
}

}  // namespace talvane
