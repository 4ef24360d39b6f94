/*
 * Turns the bytes of an update feed into an UpdateRecord, refusing the whole document at the first
 * fault and giving a text that says which. parse_feed checks the size, then the JSON, then the
 * members, and leaves version and date syntax to parse_version and parse_rfc3339, which answer
 * nullopt for malformed text. Both parsers walk a position through the input and succeed only if
 * it ends exactly at the end. fill_placeholders works apart from this, on the endpoint text.
 * Nothing here keeps state between calls.
 */
#include "platform/update_feed.h"

#include <charconv>

#include "platform/json.h"

namespace talvane::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exactly `width` digits at `pos`.
std::optional<unsigned> digits(std::string_view s, std::size_t pos, std::size_t width) {
  // This bounds check lets callers ask for fields beyond the end of a short text: they get
  // nullopt, not a read past it.
  if (pos + width > s.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return value;
}

// Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must already be known to lie in 1..12, because it indexes the table as month - 1.
unsigned days_in_month(int year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

std::expected<std::string, std::string> text_member(const json::Ordered& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(std::string("the update feed has no `") + key + "`");
  if (!it->is_string()) return std::unexpected(std::string("`") + key + "` of the update feed is not a string");
  return it->get<std::string>();
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again and the loop ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  std::uint64_t parts[3] = {};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    // Refuses an empty part and a leading zero, while a lone "0" passes: "1.18.0" gives {1, 18,
    // 0}, "1.018.0" gives nothing.
    if (pos == start || (pos - start > 1 && text[start] == '0')) return std::nullopt;
    // A part too large for 64 bits comes back as an error here, so it is refused rather than
    // wrapped.
    auto [end, error] = std::from_chars(text.data() + start, text.data() + pos, parts[i]);
    if (error != std::errc() || end != text.data() + pos) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

std::optional<Timestamp> parse_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The separators can be indexed without a length check because the seconds field, digits 17 and
  // 18, was already found.
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  Timestamp t;
  t.year = static_cast<int>(*year);
  t.month = *month;
  t.day = *day;
  t.hour = *hour;
  t.minute = *minute;
  t.second = *second;
  // The month is tested before days_in_month is called, which needs it in range. Second 60 is let
  // through for leap seconds.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) || t.hour > 23 ||
      t.minute > 59 || t.second > 60)
    return std::nullopt;
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The first fraction digit is worth 100,000,000 ns and each later one a tenth of that, so
    // ".25" gives 200,000,000 + 50,000,000. After nine digits the scale is 0; further digits add
    // nothing and the length check then refuses them.
    std::uint32_t scale = 100000000;
    while (pos < s.size() && is_digit(s[pos])) {
      t.nanosecond += static_cast<std::uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start || pos - start > 9) return std::nullopt;
  }
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    // The colon is read only after both digit pairs were found, which proves that it lies inside
    // the text.
    if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    // "+05:30" gives 18000 + 1800 = 19800 seconds, and "-05:30" gives -19800.
    int offset = static_cast<int>(*oh * 3600 + *om * 60);
    t.offset_seconds = s[pos] == '-' ? -offset : offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return t;
}

std::expected<UpdateRecord, std::string> parse_feed(std::string_view bytes) {
  if (bytes.size() > kMaxFeedBytes) return std::unexpected(std::string("the update feed is too large"));
  auto document = json::parse_strict(bytes);
  if (!document) return std::unexpected("the update feed is not valid JSON: " + document.error());
  if (!document->is_object()) return std::unexpected(std::string("the update feed is not a JSON object"));
  UpdateRecord record;
  auto version = text_member(*document, "version");
  if (!version) return std::unexpected(version.error());
  if (!parse_version(*version))
    return std::unexpected("the update feed's version \"" + *version + "\" is not of the form X.Y.Z");
  record.version = *version;

  for (const char* key : {"notes", "pub_date"}) {
    auto it = document->find(key);
    // A null counts as absent for these two optional members, but a present value of the wrong
    // type or an unreadable date fails the whole feed.
    if (it == document->end() || it->is_null()) continue;
    if (!it->is_string()) return std::unexpected(std::string("`") + key + "` of the update feed is not a string");
    if (std::string_view(key) == "notes") {
      record.notes = it->get<std::string>();
    } else {
      record.pub_date = parse_rfc3339(it->get<std::string>());
      if (!record.pub_date) return std::unexpected(std::string("`pub_date` of the update feed is not an RFC 3339 date"));
    }
  }

  // Points into `document`, which therefore has to outlive the reads of `url` and `signature`
  // below.
  const json::Ordered* source = &*document;
  // Once `platforms` is present, it alone decides: a missing entry for this platform is an error,
  // even if `url` and `signature` also stand at the top level.
  if (auto platforms = document->find("platforms"); platforms != document->end()) {
    if (!platforms->is_object()) return std::unexpected(std::string("`platforms` of the update feed is not an object"));
    auto entry = platforms->find(kPlatformKey);
    if (entry == platforms->end() || !entry->is_object())
      return std::unexpected(std::string("the platform `") + kPlatformKey +
                             "` was not found in the response `platforms` object");
    source = &*entry;
  }
  auto url = text_member(*source, "url");
  if (!url) return std::unexpected(url.error());
  if (!url->starts_with("https://") && !url->starts_with("http://"))
    return std::unexpected(std::string("the update's `url` is not an http or https address"));
  auto signature = text_member(*source, "signature");
  if (!signature) return std::unexpected(signature.error());
  record.url = *url;
  record.signature = *signature;
  return record;
}

std::string fill_placeholders(std::string_view endpoint, std::string_view current_version) {
  std::string url(endpoint);
  replace_all(url, "{{current_version}}", current_version);
  replace_all(url, "{{target}}", kTarget);
  replace_all(url, "{{arch}}", kArch);
  replace_all(url, "{{bundle_type}}", kBundleType);
  return url;
}

}  // namespace talvane::updater
