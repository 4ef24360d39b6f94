// The message feed's validation on any bytes. Each input is signed with a
// key made once per run, so the fuzzer reaches the JSON reading and every
// field check behind the signature.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "blocks/messages/messages.h"
#include "platform/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvane;
  static const crypto::KeyPair key = crypto::generate_ed25519_keypair();
  static const std::string public_hex =
      crypto::to_hex(std::string_view(reinterpret_cast<const char*>(key.public_key.data()), key.public_key.size()));
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto signature = crypto::sign_detached(bytes, key.secret_key);
  auto sig_hex = crypto::to_hex(std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
  auto feed = messages::verify_and_parse_feed(bytes, sig_hex, public_hex);
  if (feed) {
    auto active = messages::active_messages(feed->messages, 1'800'000'000, "1.17.7");
    (void)messages::first_unhandled_message(active, {"a"}, {{"b", 1'900'000'000}}, 1'800'000'000);
  }
  return 0;
}
