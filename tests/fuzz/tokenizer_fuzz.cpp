// The tokenizer.json reader; a file that loads encodes a few texts and its
// own text.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/text.h"
#include "platform/tokenizer.h"

using namespace talvane;

// Loads the input as a tokenizer and, once accepted, encodes fixed samples and looks up each
// resulting id. Results are discarded, so a run fails only by crashing or tripping a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  auto loaded = tokenizer::Tokenizer::from_json(text);
  if (!loaded) return 0;

  static constexpr std::string_view kTexts[] = {
      "", " ", "привет мир как дела", "Hello, World!  tabs\tand\nlines", "ёжик в тумане 123", "<s></s><unk>",
      "\xe2\x96\x81\xe2\x96\x81", "ǅemal ﬁ ① Ⅻ",
  };
  for (auto sample : kTexts) {
    if (auto ids = loaded->encode(sample)) {
      for (auto id : *ids) (void)loaded->id_to_token(id);
    }
  }
  // The size limit bounds the encoding work per run: 511 bytes are encoded, 512 are not.
  if (text::is_valid_utf8(text) && size < 512) (void)loaded->encode(text);
  (void)loaded->token_to_id("<unk>");
  return 0;
}
