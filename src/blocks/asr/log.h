// whisper.cpp and ggml write their own log lines; these functions send them
// into the program's log instead: warnings and errors as "[whisper] …"
// lines, the informational chatter dropped.
#pragma once

#include <ggml.h>

namespace talvane {

// Points whisper.cpp's and ggml's logging at whisper_log_sink. Done once per
// process; every model loader calls it before touching whisper.cpp.
void route_whisper_log();

// The logging callback. A message may come in pieces: a piece with level
// GGML_LOG_LEVEL_CONT continues the message before it, and only a newline
// ends a line. Pieces are collected per thread.
void whisper_log_sink(ggml_log_level level, const char* text, void* user_data);

}  // namespace talvane
