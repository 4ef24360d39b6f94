// Shared helpers of the fuzz targets.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace talvane::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property the target checks; breaking it is a finding.
inline void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace talvane::fuzz
