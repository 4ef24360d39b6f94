// A publisher key pair made for one test, and detached signatures in the
// form the publisher's signing tool writes (128 hex digits and a newline).
#pragma once

#include <string>
#include <string_view>

#include "platform/crypto.h"

namespace talvane::testing {

class TestPublisher {
 public:
  TestPublisher() : pair_(crypto::generate_ed25519_keypair()) {}

  std::string public_key_hex() const {
    return crypto::to_hex(std::string_view(reinterpret_cast<const char*>(pair_.public_key.data()), 32));
  }
  std::string signature_hex(std::string_view document) const {
    auto sig = crypto::sign_detached(document, pair_.secret_key);
    return crypto::to_hex(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
  }
  std::string signature_file(std::string_view document) const { return signature_hex(document) + "\n"; }

 private:
  crypto::KeyPair pair_;
};

}  // namespace talvane::testing
