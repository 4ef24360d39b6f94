/*
 * Signs one document with a fresh publisher, then alters the signature, message or key row by row
 * to pin down what verify_signature_hex accepts. Every row gets its own LogCapture, because a
 * rejection is silent unless the key text itself is malformed. The last test holds the compiled-in
 * key to the same text form.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "blocks/models/catalog.h"
#include "platform/crypto.h"
#include "support/publisher_keys.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::LogCapture;
using testing::TestPublisher;

constexpr const char* kBadKeyLine = "[models] публичный ключ не hex/32 байта — каталог отклонён\n";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The signature with the group order added to its scalar half: the same
// signature to a lax verifier, a non-canonical one to a strict verifier.
std::string with_non_canonical_scalar(const std::string& signature_hex) {
  // Least significant byte first, like the scalar half, so index i lines up in both and the carry
  // runs upward.
  static const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                          0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                          0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  std::string bytes = *crypto::from_hex(signature_hex);
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // Without the cast a byte of 0x80 or more could be sign-extended where char is signed. A byte
    // 0x20 plus 0xed gives 0x10d: 0x0d is stored and 1 carried. The last carry is always 0, since
    // a canonical scalar is below the order and the sum stays below twice that.
    unsigned sum = static_cast<unsigned char>(bytes[32 + i]) + order[i] + carry;
    bytes[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  return crypto::to_hex(bytes);
}

// 127 and 129 digits cannot form whole bytes; 126 can, but gives 63 bytes instead of 64. The plus
// sign replaces a digit, so the length stays right and only the character is wrong. White space is
// forgiven around the signature, never in the message.
TEST(SignatureCheck, SignatureTextForms) {
  TestPublisher publisher;
  const std::string doc = "{\"models\":[]}\n";
  const std::string sig = publisher.signature_hex(doc);
  // Prefixes through fmt: GCC 12 at -O3 warns (-Wrestrict) about "x" + a temporary string.
  struct Case {
    const char* name;
    std::string message;
    std::string signature;
    bool valid;
  } cases[] = {
      {"as the signing tool writes it", doc, sig + "\n", true},
      {"upper case", doc, upper(sig), true},
      {"blanks, tabs and line ends around", doc, " \t\r\n" + sig + " \n\t", true},
      {"127 digits", doc, sig.substr(0, 127), false},
      {"129 digits", doc, sig + "0", false},
      {"126 digits", doc, sig.substr(0, 126), false},
      {"a plus sign", doc, fmt::format("+{}", sig.substr(1)), false},
      {"empty", doc, "", false},
      {"document with one byte changed", "{\"models\":[]}\r", sig, false},
      {"line end added", doc + "\n", sig, false},
      {"line end removed", doc.substr(0, doc.size() - 1), sig, false},
      {"scalar half not canonical", doc, with_non_canonical_scalar(sig), false},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(verify_signature_hex(publisher.public_key_hex(), c.message, c.signature), c.valid) << c.name;
    EXPECT_EQ(log.text(), "") << c.name;
  }
}

TEST(SignatureCheck, KeyTextForms) {
  TestPublisher publisher;
  const std::string doc = "catalogue";
  const std::string sig = publisher.signature_hex(doc);
  const std::string key = publisher.public_key_hex();
  // Prefixes through fmt: GCC 12 at -O3 warns (-Wrestrict) about "x" + a temporary string.
  struct Case {
    const char* name;
    std::string key;
    bool valid;
    // Separate from valid: a well-formed key that does not match is refused without a log line.
    bool logged;
  } cases[] = {
      {"trailing newline", key + "\n", true, false},
      {"upper case", upper(key), true, false},
      {"63 digits", key.substr(0, 63), false, true},
      {"65 digits", key + "0", false, true},
      {"non-hex digit", fmt::format("x{}", key.substr(1)), false, true},
      {"empty", "", false, true},
      {"another publisher", TestPublisher().public_key_hex(), false, false},
      {"small-order point (the identity)", fmt::format("01{}", std::string(62, '0')), false, false},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(verify_signature_hex(c.key, doc, sig), c.valid) << c.name;
    EXPECT_EQ(log.text(), c.logged ? kBadKeyLine : "") << c.name;
  }
}

TEST(SignatureCheck, BuiltInKeyIsWellFormed) {
  std::string key = MODELS_PUBKEY_HEX;
  EXPECT_EQ(key.size(), 64u);
  EXPECT_TRUE(crypto::from_hex(key).has_value());
}

}  // namespace
}  // namespace talvane
