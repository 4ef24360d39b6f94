// The checks a pill design package must pass before the application hands
// it out or varnish signs it: the roles the pill page drives, one root,
// size limits, images only as data URIs, nothing loaded from outside, and
// a script that is one expression.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "blocks/skins/container.h"

namespace talvane::skins {

inline constexpr std::size_t kMaxDesignCss = 307200;
inline constexpr std::size_t kMaxDesignJs = 307200;
inline constexpr std::size_t kMaxDataUriBytes = 1500000;

Result<PillDesignPackage> parse_pill_design_package(std::string_view payload);
Result<void> check_design_package(std::string_view markup, std::string_view css, std::string_view js);

struct DataUris {
  std::size_t count = 0;
  std::size_t bytes = 0;
  bool operator==(const DataUris&) const = default;
};
DataUris count_data_uris(std::string_view text);

// `place`: "разметке", "css" or "js".
Result<void> check_design_urls(std::string_view text, std::string_view place);
Result<void> check_design_src_href(std::string_view markup);
Result<void> check_external_ref(std::string_view value, std::string_view context);

// The first `max` bytes of `s` (all of it when shorter), cut back to a
// character boundary so that the quote stays valid UTF-8.
std::string_view cut_at_char(std::string_view s, std::size_t max = 40);

}  // namespace talvane::skins
