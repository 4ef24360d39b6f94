// Absolute URLs as the program accepts them from settings and feeds.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace talvane::url {

struct Parsed {
  std::string text;    // the address, normalised
  std::string scheme;  // lower case
};

// An absolute URL with a scheme and, for http and https, a host; the error
// is the parser's description of the fault.
std::expected<Parsed, std::string> parse_absolute(std::string_view text);

}  // namespace talvane::url
