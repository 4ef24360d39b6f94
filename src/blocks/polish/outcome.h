// The result of one polishing step: the language-model service or the
// local punctuation model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talvane {

struct PolishOutcome {
  std::uint64_t elapsed_ms = 0;
  // The polished text on success; an exact copy of the input on failure.
  std::string text;
  std::optional<std::string> error;
  bool polished = false;
  bool operator==(const PolishOutcome&) const = default;
};

}  // namespace talvane
