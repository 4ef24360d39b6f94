// The event-name check, the Cta reader and the snapshot payloads: a valid
// snapshot's payload must read back as JSON.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "fuzz/fuzz_support.h"
#include "lib/events.h"
#include "platform/text.h"

using namespace talvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);

  RecordingEventSink sink;
  auto emitted = emit_text(sink, text, "{}");
  // Checked in both directions: a valid name must be emitted and an invalid one refused.
  fuzz::require(emitted.has_value() == is_valid_event_name(text));

  if (auto value = json::parse_strict(text)) {
    std::optional<Cta> cta;
    if (read(*value, cta) && cta) fuzz::require(cta->kind == "open_updates" || cta->kind == "open_appearance");
    (void)read_cta_kind(*value);
  }

  // Only valid UTF-8 goes on, as the payloads built below must parse as strict JSON.
  if (text::is_valid_utf8(text)) {
    // Three parts cut at character boundaries.
    auto boundary = [&](std::size_t at) {
      while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
      return at;
    };
    // Each cut moves forward past continuation bytes. For two three-byte characters size is 6: the
    // cut at 2 moves to 3 and the one at 4 to 6, giving parts of 3, 3 and 0 bytes. Keeping b at or
    // above a stops b - a from wrapping around.
    const std::size_t a = boundary(size / 3), b = std::max(a, boundary(2 * size / 3));
    PendingMessage message{std::string(text.substr(0, a)), std::string(text.substr(a, b - a)),
                           std::string(text.substr(b)), static_cast<std::uint8_t>(size), Cta{std::string(text)}};
    auto payload = message_snapshot_payload(MessageSnapshot{message});
    fuzz::require(json::parse_strict(payload).has_value());
    auto notice = model_notice_snapshot_payload(ModelNoticeSnapshot{PendingModelNotice{std::string(text), 7}});
    fuzz::require(json::parse_strict(notice).has_value());
  }
  return 0;
}
