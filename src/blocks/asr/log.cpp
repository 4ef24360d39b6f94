/*
 * Joins the pieces of text that whisper.cpp and ggml pass to their log callback into whole lines
 * and sends the warnings and errors among them to the program's log. Each thread gathers pieces in
 * its own buffer until a newline, the start of another message or the size limit ends the line.
 */
#include "blocks/asr/log.h"

#include <mutex>
#include <string>
#include <string_view>

#include <whisper.h>

#include "lib/log.h"

namespace talvane {
namespace {

constexpr const char* kTag = "whisper";
// A message that never ends its line is written out at this length.
constexpr std::size_t kMaxPending = 4096;

struct PendingMessage {
  ggml_log_level level = GGML_LOG_LEVEL_NONE;
  std::string text;
};

bool kept(ggml_log_level level) { return level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR; }

void write_line(ggml_log_level level, std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (kept(level) && !line.empty()) log_line(kTag, line);
}

void flush(PendingMessage& pending) {
  write_line(pending.level, pending.text);
  pending.text.clear();
}

}  // namespace

void whisper_log_sink(ggml_log_level level, const char* text, void*) {
  thread_local PendingMessage pending;
  if (level != GGML_LOG_LEVEL_CONT) {
    // A piece with its own level starts a new message, so an unfinished line goes out first, under
    // its old level.
    flush(pending);
    pending.level = level;
  }
  if (!text) return;
  pending.text += text;
  std::string_view rest = pending.text;
  for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    write_line(pending.level, rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  // Keeps only the unfinished tail: after "a\nb", "b" waits for the next piece.
  pending.text.erase(0, pending.text.size() - rest.size());
  if (pending.text.size() >= kMaxPending) flush(pending);
}

void route_whisper_log() {
  static std::once_flag routed;
  std::call_once(routed, [] {
    ggml_log_set(whisper_log_sink, nullptr);
    whisper_log_set(whisper_log_sink, nullptr);
  });
}

}  // namespace talvane
