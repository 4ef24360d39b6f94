// The strict JSON reader with the records read from it (config.json,
// manifest.json), the same reader within small limits, and the lenient
// reader of service replies; whatever is read is written in both forms and
// must read back as the same value.
#include <cstdint>
#include <string>
#include <vector>

#include "blocks/models/store.h"
#include "fuzz/fuzz_support.h"
#include "lib/config.h"
#include "platform/json.h"

using namespace talvane;

namespace {

template <class J, class Parse>
void check_round_trip(const J& value, Parse parse) {
  for (const auto& text : {json::write_compact(value), json::write_pretty(value)}) {
    auto again = parse(text);
    fuzz::require(again.has_value());
    // Floats are written in their shortest exact form, so even they compare equal.
    fuzz::require(json::write_compact(*again) == json::write_compact(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);

  auto strict = json::parse_strict(text);
  if (strict) {
    check_round_trip(*strict, [](std::string_view again) { return json::parse_strict(again); });
    Manifest manifest;
    (void)read(*strict, manifest);
  }
  // Within small limits, with every top-level member offered as it is read:
  // what is read is what the plain strict reading gives, and the members
  // were offered in their order.
  std::vector<std::string> offered;
  json::MemberCheck offer = [&](std::string_view key, const json::Ordered& value) -> json::Result<void> {
    offered.push_back(std::string(key) + ":" + json::write_compact(value));
    return {};
  };
  if (auto limited = json::parse_strict(text, {.depth = 4, .members = 16}, offer)) {
    fuzz::require(strict.has_value() && json::write_compact(*limited) == json::write_compact(*strict));
    std::vector<std::string> members;
    if (limited->is_object())
      for (auto it = limited->begin(); it != limited->end(); ++it)
        members.push_back(it.key() + ":" + json::write_compact(it.value()));
    fuzz::require(offered == members);
  }
  if (auto config = parse_config(text)) {
    auto again = parse_config(json::write_pretty(to_json(*config)));
    fuzz::require(again.has_value());
  }
  if (auto reply = json::parse_reply(text)) check_round_trip(*reply, json::parse_reply);
  return 0;
}
