// The model catalogue (models.json) and its checks: parsing, the model
// fields' rules, version comparison; and the signature check's hex reading.
#include <cstdint>

#include "blocks/models/catalog.h"
#include "fuzz/fuzz_support.h"

using namespace talvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);

  if (auto models = parse_catalog(text)) {
    for (const auto& model : *models) {
      fuzz::require(!model.id.empty() && model.id.size() <= 128);
      fuzz::require(model.sha256.size() == 64);
      fuzz::require(!model.file.empty() && !model.file.starts_with('/') && model.file.find("..") == std::string::npos);
      fuzz::require(version_le(model.min_app_version, model.min_app_version));
    }
    auto compatible = compatible_models(*models, APP_VERSION);
    fuzz::require(compatible.size() <= models->size());
  }

  // The input's first line as a version against the rest; the order is total.
  auto newline = text.find('\n');
  auto first = text.substr(0, newline);
  auto rest = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  fuzz::require(version_le(first, rest) || version_le(rest, first));
  (void)debug_quote(text);
  (void)join_url(endpoint_base_url(first), rest);

  // Key, then signature, then the message: refused or checked, never a
  // crash. A key that is not hex is logged, so the built-in key stands in.
  auto key = text.substr(0, 64);
  if (key.size() < 64 || key.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
    key = MODELS_PUBKEY_HEX;
  (void)verify_signature_hex(key, text.size() > 192 ? text.substr(192) : std::string_view(),
                             text.size() > 64 ? text.substr(64, 128) : std::string_view());
  return 0;
}
