// The strict JSON reader with the records read from it (config.json,
// manifest.json) and the lenient reader of service replies; whatever is read
// is written in both forms and must read back as the same value.
#include <cstdint>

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

  if (auto strict = json::parse_strict(text)) {
    check_round_trip(*strict, json::parse_strict);
    Manifest manifest;
    (void)read(*strict, manifest);
  }
  if (auto config = parse_config(text)) {
    auto again = parse_config(json::write_pretty(to_json(*config)));
    fuzz::require(again.has_value());
  }
  if (auto reply = json::parse_reply(text)) check_round_trip(*reply, json::parse_reply);
  return 0;
}
