// The keys a running recording registers beside the main hotkey: Enter
// stops it, Escape cancels it.
#pragma once

#include <array>

namespace talvane {

inline constexpr std::array<const char*, 2> kTemporaryKeys = {"Enter", "Escape"};

}  // namespace talvane
