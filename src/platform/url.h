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

// Whether two absolute URLs name the same place: every part the URL parser
// tells apart is alike (scheme, user, password, login options, host, IPv6
// zone id, port, path, query, fragment), the port being the scheme's default
// when none is given and the paths alike but for trailing "/". Case does not
// count in the scheme and the host. An address that does not parse matches
// nothing.
bool same_endpoint(std::string_view a, std::string_view b);

}  // namespace talvane::url
