// The update feed: one JSON document per endpoint, read by the updater.
//
//   {"version": "1.18.0", "notes": "...", "pub_date": "2026-03-01T08:05:00Z",
//    "url": "https://.../talvane-1.18.0.tar.gz", "signature": "<Base64 of the .minisig>"}
//
// `url` and `signature` stand at the top level or under
// `platforms."linux-x86_64"`. Versions are strict X.Y.Z.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace talvane::updater {

inline constexpr const char* kTarget = "linux";
inline constexpr const char* kArch = "x86_64";
inline constexpr const char* kPlatformKey = "linux-x86_64";
inline constexpr const char* kBundleType = "tar.gz";

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};

// Three decimal numbers joined by dots, without leading zeros or anything
// around them.
std::optional<Version> parse_version(std::string_view text);

// An RFC 3339 date-time.
struct Timestamp {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  int offset_seconds = 0;  // east of UTC
  bool operator==(const Timestamp&) const = default;
};
std::optional<Timestamp> parse_rfc3339(std::string_view text);

struct UpdateRecord {
  std::string version;
  std::optional<std::string> notes;
  std::optional<Timestamp> pub_date;
  std::string url;        // the archive's address
  std::string signature;  // Base64 of the whole .minisig text
  bool operator==(const UpdateRecord&) const = default;
};

// Feed documents larger than this are refused.
inline constexpr std::size_t kMaxFeedBytes = 65536;

std::expected<UpdateRecord, std::string> parse_feed(std::string_view bytes);

// The endpoint with {{current_version}}, {{target}}, {{arch}} and
// {{bundle_type}} filled in.
std::string fill_placeholders(std::string_view endpoint, std::string_view current_version);

}  // namespace talvane::updater

namespace talvane::updater {
inline bool operator==(const Timestamp& a, const Timestamp& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.nanosecond == b.nanosecond && a.offset_seconds == b.offset_seconds;
}
}  // namespace talvane::updater
