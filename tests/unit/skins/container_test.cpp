// The .kskin reader and writer: every reading step with its message, the
// size boundaries, damage in every region, and foreign or malformed
// signatures.
#include <gtest/gtest.h>

#include "blocks/skins/container.h"
#include "support/skin_fixtures.h"

namespace talvane::skins {
namespace {

using testing::container_header;
using testing::raw_container;
using testing::SkinKey;

// Valid metadata without kind or size, so the reader's defaults apply. The name is Cyrillic, so
// offsets and lengths here are in bytes, not letters.
constexpr std::string_view kMeta = R"({"id":"ocean","name":"Океан","author":"Talvane","version":"1.0"})";

// Reduces the result to one string. "<accepted>" equals none of the expected messages, so a
// container accepted by mistake shows up as a plain mismatch.
std::string error_of(std::string_view bytes, const crypto::PublicKey& key) {
  auto read = read_container(bytes, key);
  return read ? "<accepted>" : read.error();
}

TEST(SkinContainer, EachReadingStepRefusesWithItsMessage) {
  SkinKey key;
  // Stands where the 64-byte signature would be. It signs nothing, yet the rows using it get more
  // specific messages, which shows that those steps come before the signature check.
  const std::string pad(64, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  // Claims one byte over 16 MiB of metadata without having it. The expected message is about the
  // length, so the limit is tested before the reader asks whether the metadata fits in the file.
  std::string big = container_header(16 * 1024 * 1024 + 1) + pad;
  // Claims 100 bytes of metadata where only 10 and the 64 of the signature follow.
  std::string beyond = container_header(100) + std::string(10, 'x') + pad;
  // The header is 14 bytes and the signature 64, so 78 is the smallest possible file and 77 is one
  // short. At 78 with length 0 the metadata is an empty text, which fails as JSON. Where the
  // parser's own wording follows, it is taken from parse_strict, so only the reader's part is
  // fixed here.
  const std::vector<Case> cases = {
      {"77 bytes", std::string(77, 'K'), "файл слишком мал для .kskin-контейнера: 77 байт"},
      {"empty", "", "файл слишком мал для .kskin-контейнера: 0 байт"},
      {"magic", container_header(0, 1, 0, "KWSD") + pad, "это не .kskin-контейнер (нет сигнатуры KWSC)"},
      {"version 2", container_header(0, 2) + pad,
       "неподдерживаемая версия контейнера: 2 (ожидается 1) — обновите приложение"},
      {"flags 2", container_header(0, 1, 2) + pad, "неизвестные флаги контейнера: 0x0002 — контейнер новее этой сборки"},
      {"flags ffff", container_header(0, 1, 0xffff) + pad,
       "неизвестные флаги контейнера: 0xffff — контейнер новее этой сборки"},
      {"meta length", big, "длина метаданных неправдоподобно велика — файл битый"},
      {"meta beyond", beyond, "метаданные выходят за пределы контейнера — файл битый или обрезан"},
      {"78 bytes, L 0", container_header(0) + pad,
       "метаданные не читаются как JSON скина: " + json::parse_strict("").error()},
      {"missing name", raw_container(key, R"({"id":"a","author":"x","version":"1"})", ""),
       "метаданные не читаются как JSON скина: missing field `name` in struct SkinMeta"},
      {"duplicate key", raw_container(key, R"({"id":"a","id":"b","name":"n","author":"x","version":"1"})", ""),
       "метаданные не читаются как JSON скина: " +
           json::parse_strict(R"({"id":"a","id":"b"})").error()},
      {"upper-case id", raw_container(key, R"({"id":"Ocean","name":"n","author":"x","version":"1"})", ""),
       "битый id в метаданных: «Ocean» (допускается [a-z0-9-])"},
      {"design 1672x0",
       raw_container(key, R"({"id":"l","name":"n","author":"x","version":"1","kind":"pillDesign","w":1672})", ""),
       "у дизайна пилюли (kind=\"pillDesign\") обязателен натуральный размер w×h > 0, получено 1672×0"},
  };
  // In the last row h is absent and counts as 0, which gives the "1672×0" in the message.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes, key.public_key()), c.error) << c.what;
}

TEST(SkinContainer, TheMetadataRules) {
  struct Case {
    // Filled by position: id, name, author, version, kind, w, h.
    SkinMeta meta;
    std::string error;
  };
  // Each row breaks one rule and keeps the others, so its message can only come from that rule.
  // White space alone counts as empty, including a tab and a no-break space. The size rule depends
  // on the kind: a skin must have 0×0, a pill design needs both above 0.
  const std::vector<Case> cases = {
      {{"", "n", "a", "1", "skin", 0, 0}, "битый id в метаданных: «» (допускается [a-z0-9-])"},
      {{"ocean_2", "n", "a", "1", "skin", 0, 0}, "битый id в метаданных: «ocean_2» (допускается [a-z0-9-])"},
      {{"ёж", "n", "a", "1", "skin", 0, 0}, "битый id в метаданных: «ёж» (допускается [a-z0-9-])"},
      {{"a", " \u00a0 ", "a", "1", "skin", 0, 0}, "пустое name в метаданных скина"},
      {{"a", "n", "\t", "1", "skin", 0, 0}, "пустое author в метаданных скина"},
      {{"a", "n", "a", "", "skin", 0, 0}, "пустое version в метаданных скина"},
      {{"a", "n", "a", "1", "skin", 3, 0}, "у скина (kind=\"skin\") размер w/h должен быть 0, получено 3×0"},
      {{"a", "n", "a", "1", "theme", 0, 0}, "недопустимый kind в метаданных: «theme» (ожидались «skin»/«pillDesign»)"},
  };
  for (const auto& c : cases) {
    auto checked = check_skin_meta(c.meta);
    ASSERT_FALSE(checked) << c.error;
    EXPECT_EQ(checked.error(), c.error);
  }
  // The smallest size a design may have, with an id that uses a digit and a hyphen.
  EXPECT_TRUE(check_skin_meta({"a-1", "n", "a", "1", "pillDesign", 1, 1}));
}

TEST(SkinContainer, WhatTheWriterMakesReadsBack) {
  SkinKey key;
  const SkinMeta meta = testing::design_meta("lamp");
  const std::string payload = write_package(testing::design_package());
  const std::string bytes = testing::write(key, meta, payload);
  // The header carries the metadata's length in bytes, so it is compared with one built from the
  // text that write_meta gives.
  EXPECT_EQ(bytes.substr(0, 14), container_header(static_cast<std::uint32_t>(write_meta(meta).size())));
  EXPECT_EQ(write_meta(meta),
            R"({"id":"lamp","name":"Дизайн","author":"Автор","version":"1.2","kind":"pillDesign","w":1672,"h":340})");
  auto read = read_container(bytes, key.public_key());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->meta, meta);
  EXPECT_EQ(read->payload, payload);

  // An empty payload is allowed: the signature then directly follows the metadata.
  auto empty = read_container(testing::write(key, testing::skin_meta("x"), ""), key.public_key());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->payload, "");
}

TEST(SkinContainer, MetadataDefaultsAndUnknownKeys) {
  SkinKey key;
  // The keys are out of order and one is unknown: order does not matter and "extra" is ignored.
  // The absent kind, w and h become "skin", 0 and 0.
  auto read = read_container(raw_container(key, R"({"version":"1.0","extra":[1],"id":"ocean","author":"T","name":"N"})",
                                           "body"),
                             key.public_key());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->meta, (SkinMeta{"ocean", "N", "T", "1.0", "skin", 0, 0}));
  EXPECT_EQ(read->payload, "body");
}

TEST(SkinContainer, TheWriterRefusesBadMetadata) {
  SkinKey key;
  // The writer applies the same metadata rules as the reader and gives the same message, so it
  // returns an error rather than a container that could not be read back.
  auto written = write_container({"Bad", "n", "a", "1", "skin", 0, 0}, "", key.seed());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "битый id в метаданных: «Bad» (допускается [a-z0-9-])");
}

// Every single flipped bit of a valid container makes it fail; a changed
// letter of the name still reads and fails only at the signature.
TEST(SkinContainer, AFlippedBitAnywhereIsRefused) {
  SkinKey key;
  const std::string good = raw_container(key, kMeta, "payload text");
  const std::string signature_error =
      "подпись контейнера не соответствует содержимому (файл подделан или подписан другим издателем)";
  // Only the refusal is checked, because the step that fails depends on where the bit lies: the
  // header, the metadata's JSON and rules, or the signature. ASSERT stops at the first accepted
  // copy instead of reporting one failure for each bit.
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ (1 << bit));
      ASSERT_FALSE(read_container(bad, key.public_key())) << "byte " << i << " bit " << bit;
    }
  }
  std::string renamed = good;
  // Skips the 14-byte header, then finds the author's text within the metadata. "Xalvane" is still
  // valid JSON and a valid author, so only the signature can object.
  renamed[14 + std::string_view(kMeta).find("Talvane")] = 'X';
  EXPECT_EQ(error_of(renamed, key.public_key()), signature_error);
}

TEST(SkinContainer, AnotherKeyOrANonCanonicalSignatureIsRefused) {
  SkinKey key, other;
  const std::string good = raw_container(key, kMeta, "x");
  const std::string signature_error =
      "подпись контейнера не соответствует содержимому (файл подделан или подписан другим издателем)";
  EXPECT_EQ(error_of(good, other.public_key()), signature_error);
  // The same bytes are accepted under their own key, so the refusal above was due to the key. It
  // also shows that the container altered below was good to begin with.
  ASSERT_TRUE(read_container(good, key.public_key()));

  // S + L (the group order) verifies under lax rules but is not canonical.
  static const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                          0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                          0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  std::string stretched = good;
  // Adds the order to S, the last 32 bytes of the file, as little-endian numbers with a carry:
  // 0x20 + 0xed = 0x10d leaves 0x0d and carries 1. S is below the order, which is below 2^253, so
  // the sum fits and no carry is left at the end.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // Read as unsigned, since a plain char may be negative and would spoil the sum.
    auto& byte = reinterpret_cast<unsigned char&>(stretched[stretched.size() - 32 + i]);
    const unsigned sum = byte + order[i] + carry;
    byte = static_cast<unsigned char>(sum & 0xff);
    carry = sum >> 8;
  }
  EXPECT_EQ(error_of(stretched, key.public_key()), signature_error);
}

TEST(SkinContainer, ABrokenPublisherKeyIsNamed) {
  SkinKey key;
  crypto::PublicKey zero{};  // the identity: a point of small order
  // The message blames the key, not the signature. rfind with position 0 tests only the beginning,
  // so the detail that follows is left open.
  EXPECT_EQ(error_of(raw_container(key, kMeta, ""), zero).rfind("битый публичный ключ издателя: ", 0), 0u);
}

TEST(SkinContainer, PublicKeyFileTexts) {
  SkinKey key;
  // Spaces before the hex text and newlines after it are dropped before it is decoded.
  auto parsed = parse_public_key_file("  " + key.public_hex() + "\n\n");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, key.public_key());
  // Three ways to be wrong: "abc" has an odd number of digits, "abcd" decodes but to 2 bytes
  // instead of 32, and "zz" has an even length but is not hex.
  EXPECT_EQ(check_builtin_key_text("abc").error(), "assets/skins/publisher.pub бит: нечётная длина hex-строки");
  EXPECT_EQ(check_builtin_key_text("abcd").error(), "assets/skins/publisher.pub должен быть 32 байта hex, получено 2");
  EXPECT_EQ(check_builtin_key_text("zz").error().rfind("assets/skins/publisher.pub бит: ", 0), 0u);
}

}  // namespace
}  // namespace talvane::skins
