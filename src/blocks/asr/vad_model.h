// The Silero voice-activity model in whisper.cpp's ggml format that the
// program carries inside itself (converted and embedded at build time, see
// cmake/deps/silero.cmake). vad.bin in the data directory is a copy of
// these bytes.
#pragma once

#include <span>

namespace talvane {

std::span<const unsigned char> embedded_vad_model();

}  // namespace talvane
