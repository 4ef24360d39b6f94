/*
 * Turns the bytes of a signed feed into checked messages and chooses the one to show.
 * verify_and_parse_feed passes bytes to the JSON parser only after the size and signature checks,
 * then reads them with strict readers and applies the rules for each message. active_messages
 * narrows the list by time and application version and sorts it, and first_unhandled_message walks
 * that sorted list against the seen and deferred ids. No state is kept between calls, so the
 * caller supplies the time, the version and the inbox data.
 */
#include "blocks/messages/messages.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "blocks/models/catalog.h"
#include "blocks/messages/strict_record.h"
#include "platform/json.h"
#include "platform/text.h"

namespace talvane::messages {
namespace {

using json::Ordered;
using json::Result;

// Both text limits count Unicode scalars, not bytes: a title of 80 Cyrillic letters takes 160
// bytes and still fits.
constexpr std::size_t kTitleMax = 80;
constexpr std::size_t kBodyMax = 800;

// A call to action: the single member `kind`, nothing else.
Result<void> read_cta(const Ordered& v, std::optional<Cta>& out) {
  // An explicit null means the same as a missing member: no call to action.
  if (v.is_null()) {
    out.reset();
    return {};
  }
  // The kind is held here and out is set only after finish succeeds, so a failed read leaves out
  // as it was.
  std::string kind;
  auto r = strict_record::Reader(v, "Cta", {"kind"})
               .custom("kind", true, [&kind](const Ordered& k) -> Result<void> {
                 auto read = read_cta_kind(k);
                 if (!read) return std::unexpected(read.error());
                 kind = *read;
                 return {};
               })
               .finish();
  if (!r) return r;
  out = Cta{kind};
  return {};
}

// The order of the name list carries meaning, since a message may also arrive as an array of
// exactly nine values matched by position. A member read below but absent from the list would
// never be found in array form and would be refused as unknown in object form.
Result<void> read_message(const Ordered& v, Message& m) {
  return strict_record::Reader(v, "Message",
                               {"id", "priority", "title", "body", "start_at", "end_at", "cta", "minVersion",
                                "maxVersion"})
      .required("id", m.id)
      .required("priority", m.priority)
      .required("title", m.title)
      .required("body", m.body)
      .required("start_at", m.start_at)
      .required("end_at", m.end_at)
      .custom("cta", false, [&m](const Ordered& c) { return read_cta(c, m.cta); })
      .optional("minVersion", m.min_version)
      .optional("maxVersion", m.max_version)
      .finish();
}

// The messages member may be absent, which leaves an empty list, while schema and revision must be
// present.
Result<void> read_feed(const Ordered& v, Feed& feed) {
  return strict_record::Reader(v, "Feed", {"schema", "revision", "messages"})
      .required("schema", feed.schema)
      .required("revision", feed.revision)
      .custom("messages", false,
              [&feed](const Ordered& list) -> Result<void> {
                if (!list.is_array())
                  return std::unexpected("invalid type: " + json::describe(list) + ", expected a sequence");
                feed.messages.clear();
                for (const auto& element : list) {
                  // A new Message for each element keeps optional members of one message from
                  // carrying over to the next.
                  Message m;
                  if (auto r = read_message(element, m); !r) return r;
                  feed.messages.push_back(std::move(m));
                }
                return {};
              })
      .finish();
}

// Works on code points because UTF-8 continuation bytes fall in the same range: U+0410 is encoded
// as D0 90, and a bytewise test would refuse it for the 90. Line feed is allowed; tab and carriage
// return are not.
bool has_control_character(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = text::next_code_point(s, pos);
    if ((cp < 0x20 && cp != '\n') || (cp >= 0x7f && cp <= 0x9f)) return true;
  }
  return false;
}

// Strings of at most 31 bytes cannot pass either limit.
bool longer_than(std::string_view s, std::size_t limit) {
  // A scalar takes at least one byte, so a string within the limit in bytes needs no counting.
  // Sixty Cyrillic letters are 120 bytes, so for a title they are counted, and they pass.
  return s.size() > limit && text::count_scalars(s) > limit;
}

// Returns the text for the first rule broken, or nothing when the message passes.
std::optional<std::string> check_message(const Message& m) {
  auto id = debug_quote(m.id);
  if (!is_valid_message_id(m.id)) return fmt::format("messages: недопустимый id {} (ASCII [A-Za-z0-9_-], 1..=64)", id);
  if (m.priority > 2) return fmt::format("messages: priority {} вне 0..=2 (id {})", m.priority, id);
  if (longer_than(m.title, kTitleMax)) return fmt::format("messages: title длиннее {} символов (id {})", kTitleMax, id);
  if (longer_than(m.body, kBodyMax)) return fmt::format("messages: body длиннее {} символов (id {})", kBodyMax, id);
  if (text::trim(m.title).empty() || text::trim(m.body).empty())
    return fmt::format("messages: пустые title/body после trim (id {})", id);
  if (has_control_character(m.title) || has_control_character(m.body))
    return fmt::format("messages: управляющие символы в title/body (id {})", id);
  // The display window includes its start and excludes its end, so equal times would describe a
  // message that is never shown.
  if (m.end_at <= m.start_at) return fmt::format("messages: end_at <= start_at (id {})", id);
  std::optional<std::array<std::uint64_t, 3>> lo, hi;
  // The assignment inside the condition also keeps the parsed version for the comparison below. An
  // absent bound leaves lo or hi empty and that comparison is skipped.
  if (m.min_version && !(lo = parse_strict_version(*m.min_version)))
    return fmt::format("messages: версия не semver из 3 числовых частей (id {})", id);
  if (m.max_version && !(hi = parse_strict_version(*m.max_version)))
    return fmt::format("messages: версия не semver из 3 числовых частей (id {})", id);
  // Arrays compare part by part as numbers, so 1.10.0 is above 1.9.0. Equal bounds are accepted.
  if (lo && hi && *lo > *hi)
    return fmt::format("messages: minVersion {} > maxVersion {} (id {})", *m.min_version, *m.max_version, id);
  return std::nullopt;
}

}  // namespace

bool is_valid_message_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Takes one part per turn: "1.10.0" gives {1, 10, 0}. "1.2" ends with index 2 and is refused,
// "1.2." fails on its empty third part, and "01.2.3" fails on the leading zero.
std::optional<std::array<std::uint64_t, 3>> parse_strict_version(std::string_view text) {
  std::array<std::uint64_t, 3> parts{};
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (index >= 3 || part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    // Only digits get this far, so what can still fail is the range: 18446744073709551616 does not
    // fit 64 bits and is refused.
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[index]);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    ++index;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (index != 3) return std::nullopt;
  return parts;
}

std::expected<Feed, std::string> verify_and_parse_feed(std::string_view bytes, std::string_view signature_text,
                                                      std::string_view public_key_hex) {
  // Checked first, so an oversized feed costs neither signature work nor parsing.
  if (bytes.size() > kFeedMaxBytes)
    return std::unexpected(
        fmt::format("messages: лента {} байт больше {} — отклонена до парсинга", bytes.size(), kFeedMaxBytes));
  // The signature covers the bytes exactly as received, so it is checked on them and not on
  // anything rebuilt from the parsed document.
  if (!verify_signature_hex(public_key_hex, bytes, signature_text))
    return std::unexpected("messages: подпись ленты не подтверждена — отклонена");
  Feed feed;
  auto value = json::parse_strict(bytes);
  if (!value) return std::unexpected("messages: JSON ленты не разбирается: " + value.error());
  if (auto r = read_feed(*value, feed); !r) return std::unexpected("messages: JSON ленты не разбирается: " + r.error());
  if (feed.schema != 1) return std::unexpected(fmt::format("messages: неизвестная schema {}", feed.schema));
  if (feed.revision == 0) return std::unexpected("messages: revision обязателен и должен быть >= 1 — отклонена");
  if (feed.messages.size() > kMaxMessages)
    return std::unexpected(
        fmt::format("messages: {} сообщений больше {} — отклонена целиком", feed.messages.size(), kMaxMessages));
  // One faulty message refuses the whole feed. Comparing every pair for duplicates stays cheap
  // because the count was limited just above: 50 messages need at most 1225 comparisons.
  for (std::size_t i = 0; i < feed.messages.size(); ++i) {
    if (auto fault = check_message(feed.messages[i])) return std::unexpected(*fault);
    for (std::size_t j = 0; j < i; ++j)
      if (feed.messages[j].id == feed.messages[i].id)
        return std::unexpected("messages: дубликат id " + debug_quote(feed.messages[i].id));
  }
  return feed;
}

std::vector<Message> active_messages(const std::vector<Message>& messages, std::int64_t now,
                                     std::string_view app_version) {
  std::vector<Message> active;
  // An application version that does not parse yields no messages at all, even those without
  // version bounds.
  if (!parse_strict_version(app_version)) return active;
  for (const auto& m : messages) {
    // With start_at 100 and end_at 200 a message is shown at 100 and at 199, but not at 200.
    if (!(m.start_at <= now && now < m.end_at)) continue;
    if (m.min_version && !version_le(*m.min_version, app_version)) continue;
    if (m.max_version && !version_le(app_version, *m.max_version)) continue;
    active.push_back(m);
  }
  // Ids are unique in a verified feed, so the id settles every tie in priority and the result does
  // not depend on the order in the document.
  std::stable_sort(active.begin(), active.end(), [](const Message& a, const Message& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.id < b.id;
  });
  return active;
}

std::optional<Message> first_unhandled_message(const std::vector<Message>& sorted,
                                               const std::vector<std::string>& seen_ids,
                                               const std::vector<std::pair<std::string, std::int64_t>>& deferred,
                                               std::int64_t now) {
  for (const auto& m : sorted) {
    if (std::find(seen_ids.begin(), seen_ids.end(), m.id) != seen_ids.end()) continue;
    // A deferral whose time equals now no longer holds the message back. A seen id was skipped
    // above, whatever its deferral says.
    bool held = std::any_of(deferred.begin(), deferred.end(),
                            [&](const auto& d) { return d.first == m.id && d.second > now; });
    if (!held) return m;
  }
  return std::nullopt;
}

}  // namespace talvane::messages
