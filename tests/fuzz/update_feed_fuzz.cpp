// The update feed (latest.json): the document reader, strict versions,
// RFC 3339 dates and the endpoint placeholders.
#include <cstdint>

#include "fuzz_support.h"
#include "platform/update_feed.h"

using namespace talvane;
using namespace talvane::updater;

// Gives the same input to several readers in turn: whole as a feed and as a placeholder template,
// and split at the first newline as two versions, the first line also as a date.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);

  if (auto record = parse_feed(text)) {
    fuzz::require(parse_version(record->version).has_value());
    fuzz::require(record->url.starts_with("https://") || record->url.starts_with("http://"));
    if (record->pub_date) fuzz::require(record->pub_date->month >= 1 && record->pub_date->month <= 12);
  }

  auto newline = text.find('\n');
  auto first = text.substr(0, newline);
  auto rest = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  auto a = parse_version(first);
  auto b = parse_version(rest);
  if (a) fuzz::require(!(*a < *a) && *a == *a);
  // The bools add as integers, so exactly one of less, greater and equal must hold: "1.0.0\n2.0.0"
  // gives 1 + 0 + 0.
  if (a && b) fuzz::require((*a < *b) + (*b < *a) + (*a == *b) == 1);
  if (auto t = parse_rfc3339(first)) {
    fuzz::require(t->day >= 1 && t->day <= 31 && t->hour <= 23 && t->minute <= 59 && t->nanosecond < 1000000000u);
    // The widest offset RFC 3339 can write, 23:59, is 86340 seconds, so a full day is excluded
    // either way.
    fuzz::require(t->offset_seconds > -86400 && t->offset_seconds < 86400);
  }
  (void)fill_placeholders(text, "1.17.7");
  return 0;
}
