/*
 * Sends named events to the pages and writes the JSON text of the snapshots they carry. The emit
 * functions all end in emit_text, which checks the name before the sink sees anything; the others
 * only prepare the payload. The snapshot writers join their JSON by hand, with json::quote around
 * each string value, and the payload functions wrap that text in an object with the single key
 * `pending`. Reading covers only Cta, whose kind must be on a fixed list.
 */
#include "lib/events.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include "platform/text.h"

namespace talvane {

// "message-feed-changed" passes; "a b" fails, because a space has a separator category and falls
// to the default case.
bool is_valid_event_name(std::string_view name) {
  std::size_t pos = 0;
  while (pos < name.size()) {
    std::size_t start = pos;
    char32_t cp = text::next_code_point(name, pos);
    if (cp == '-' || cp == '/' || cp == ':' || cp == '_') continue;
    // A genuine U+FFFD takes three bytes in UTF-8, so one that used up a single byte stands for a
    // byte that could not be decoded.
    if (cp == 0xFFFD && pos - start == 1) return false;  // invalid UTF-8
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
      case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
      case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
      case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
        continue;
      default:
        return false;
    }
  }
  return true;
}

// The payload is passed on unchecked, so the caller must supply finished JSON text.
std::expected<void, std::string> emit_text(EventSink& sink, std::string_view event, std::string_view payload) {
  if (!is_valid_event_name(event)) {
    return std::unexpected(fmt::format(
        "only alphanumeric, '-', '/', ':', '_' permitted for event names: \"{}\"", event));
  }
  return sink.emit_all(event, payload);
}

std::expected<void, std::string> emit_json(EventSink& sink, std::string_view event, const json::Value& payload) {
  return emit_text(sink, event, json::write_compact(payload));
}

std::expected<void, std::string> emit_json(EventSink& sink, std::string_view event, const json::Ordered& payload) {
  return emit_text(sink, event, json::write_compact(payload));
}

std::string write_message_snapshot(const MessageSnapshot& snapshot) {
  if (!snapshot.pending) return "null";
  const auto& m = *snapshot.pending;
  // The keys and commas are part of the literals, so a new field needs its own comma here.
  // std::to_string widens the 8-bit priority to int: 5 is written as the digit 5, not as the
  // character with code 5.
  std::string out = "{\"id\":" + json::quote(m.id) + ",\"title\":" + json::quote(m.title) +
                    ",\"body\":" + json::quote(m.body) + ",\"priority\":" + std::to_string(m.priority) + ",\"cta\":";
  // The key `cta` is written even when there is none, with null as its value, so the object has
  // the same five keys each time.
  out += m.cta ? "{\"kind\":" + json::quote(m.cta->kind) + "}" : "null";
  out += '}';
  return out;
}

std::string write_model_notice_snapshot(const ModelNoticeSnapshot& snapshot) {
  if (!snapshot.pending) return "null";
  return "{\"id\":" + json::quote(snapshot.pending->id) + ",\"version\":" + std::to_string(snapshot.pending->version) +
         "}";
}

std::string message_snapshot_payload(const MessageSnapshot& snapshot) {
  return "{\"pending\":" + write_message_snapshot(snapshot) + "}";
}

std::string model_notice_snapshot_payload(const ModelNoticeSnapshot& snapshot) {
  return "{\"pending\":" + write_model_notice_snapshot(snapshot) + "}";
}

std::expected<void, std::string> emit_message_feed_changed(EventSink& sink, const MessageSnapshot& snapshot) {
  return emit_text(sink, "message-feed-changed", message_snapshot_payload(snapshot));
}

std::expected<void, std::string> emit_model_notice_changed(EventSink& sink, const ModelNoticeSnapshot& snapshot) {
  return emit_text(sink, "model-notice-changed", model_notice_snapshot_payload(snapshot));
}

// The match is exact, case included. A new kind has to be added both to the condition and to the
// error text.
json::Result<std::string> read_cta_kind(const json::Ordered& v) {
  std::string kind;
  if (auto r = json::read(v, kind); !r) return std::unexpected(r.error());
  if (kind != "open_updates" && kind != "open_appearance") {
    return std::unexpected("unknown variant " + json::quote(kind) + ", expected `open_updates` or `open_appearance`");
  }
  return kind;
}

// `out` is assigned only after the kind has been accepted, so an error leaves its former value in
// place. Keys other than `kind` are ignored.
json::Result<void> read(const json::Ordered& v, std::optional<Cta>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_object()) return std::unexpected("invalid type: " + json::describe(v) + ", expected struct Cta");
  auto it = v.find("kind");
  if (it == v.end()) return std::unexpected("missing field `kind` in struct Cta");
  auto kind = read_cta_kind(*it);
  if (!kind) return std::unexpected(kind.error());
  out = Cta{*kind};
  return {};
}

}  // namespace talvane
