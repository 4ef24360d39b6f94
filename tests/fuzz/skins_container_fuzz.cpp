// The .kskin reader on arbitrary bytes, under the built-in publisher key
// and a fixed key of our own; a design payload that reads is checked too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "blocks/skins/container.h"
#include "blocks/skins/design.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvane;
  static const crypto::PublicKey fixed = [] {
    skins::Seed seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
    return crypto::ed25519_keypair_from_seed(seed).public_key;
  }();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto* key : {&fixed, &skins::builtin_publisher_key()}) {
    auto container = skins::read_container(bytes, *key);
    if (container && container->meta.kind == skins::kKindPillDesign)
      (void)skins::parse_pill_design_package(container->payload);
  }
  return 0;
}
