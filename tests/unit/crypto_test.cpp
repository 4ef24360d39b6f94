/*
 * Checks hashing, hex, Base64 and Ed25519 signing against known answers, malformed input and
 * mismatched keys.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

namespace talvane::crypto {
namespace {

TEST(Crypto, Sha256KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Feeding "a" and "bc" separately must give the digest of "abc", so the split into pieces has no
  // effect.
  Sha256 pieces;
  pieces.update("a");
  pieces.update("bc");
  EXPECT_EQ(pieces.finish_hex(), sha256_hex("abc"));
}

TEST(Crypto, HexCodec) {
  // Empty hex is valid and gives an empty string, unlike the refused inputs, which give no value.
  // The explicit length 3 is needed because the bytes begin with a zero.
  struct Case {
    std::string_view hex;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},
      {"00ff10", std::string("\x00\xff\x10", 3)},
      {"00FF10", std::string("\x00\xff\x10", 3)},
      {"0", std::nullopt},
      {"0g", std::nullopt},
      {"+1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(from_hex(c.hex), c.bytes) << c.hex;
  EXPECT_EQ(to_hex(std::string("\x00\xff\x10", 3)), "00ff10");
}

TEST(Crypto, Base64RoundTripAndRejects) {
  EXPECT_EQ(base64_encode("hello"), "aGVsbG8=");
  EXPECT_EQ(base64_decode("aGVsbG8="), "hello");
  // Text after the padding rejects the whole input instead of being ignored.
  EXPECT_EQ(base64_decode("aGVsbG8=!"), std::nullopt);
}

TEST(Crypto, SignatureVerifiesOnlyForItsMessageAndKey) {
  auto pair = generate_ed25519_keypair();
  auto other = generate_ed25519_keypair();
  auto sig = sign_detached("document", pair.secret_key);
  EXPECT_TRUE(verify_detached("document", sig, pair.public_key));
  // One added newline is enough to break the signature.
  EXPECT_FALSE(verify_detached("document\n", sig, pair.public_key));
  EXPECT_FALSE(verify_detached("document", sig, other.public_key));
}

}  // namespace
}  // namespace talvane::crypto
