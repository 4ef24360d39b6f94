// The updater's minisign check against signatures made by the minisign
// program itself.
#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "platform/minisign.h"
#include "support/minisign_fixture.h"

namespace talvane {
namespace {

using testing::MinisignKey;

// Both key pairs are made once for the suite and kept in static members, because each gtest test
// gets a fresh fixture object. Signatures are checked against key_; other_ exists to produce a
// well-formed signature from the wrong signer.
class UpdateSignature : public ::testing::Test {
 protected:
  // The directory has to be created first, since both keys are made under its path.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir("minisign");
    key_ = testing::make_minisign_key(dir_->path(), "publisher");
    other_ = testing::make_minisign_key(dir_->path(), "stranger");
  }
  // Released only after the last test, because archive() writes under this path in the running
  // tests.
  static void TearDownTestSuite() { delete dir_; }

  static std::filesystem::path archive(const std::string& name, const std::string& bytes) {
    auto path = dir_->path() / name;
    testing::write_text(path, bytes);
    return path;
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline MinisignKey key_;
  static inline MinisignKey other_;
};

const std::string kArchive = "tar.gz bytes of release 1.18.0\n";
const std::string kVersionComment = "timestamp:1767225600\tfile:talvane.tar.gz\tversion:1.18.0";

TEST_F(UpdateSignature, MinisignSignaturesAgainstTheArchive) {
  auto file = archive("release.tar.gz", kArchive);
  const std::string ed = testing::minisign_sign(key_, file, kVersionComment);
  const std::string legacy = testing::minisign_sign(key_, file, kVersionComment, true);
  const std::string no_version = testing::minisign_sign(key_, file, "timestamp:1767225600\tfile:talvane.tar.gz");
  const std::string old_version = testing::minisign_sign(key_, file, "version:1.17.0");
  const std::string by_stranger = testing::minisign_sign(other_, file, kVersionComment);
  std::string changed = kArchive;
  // Flips the lowest bit of the fourth byte, turning '.' (0x2E) into '/' (0x2F), so the length
  // stays the same and only the content differs.
  changed[3] ^= 0x01;
  // The trusted comment edited after signing: the global signature no longer holds.
  std::string forged_comment = ed;
  // Both strings are 14 characters long, so the rest of the signature file keeps its layout. The
  // row that uses this also asks for 1.19.0, so the version matches and the signature over the
  // comment is what must refuse it.
  forged_comment.replace(forged_comment.find("version:1.18.0"), 14, "version:1.19.0");
  // The verifier takes the whole signature file as Base64, with its comment lines, and not just
  // the signature line inside it.
  const std::string b64 = crypto::base64_encode(ed);

  struct Case {
    const char* name;
    std::string data;
    std::string signature_base64;
    std::string key_base64;
    bool require_version;
    std::string feed_version;
    std::string error;  // empty: accepted
  };
  const std::string pub = key_.public_base64();
  // The rows vary the accepted first one. For "signature line cut", find('\n') + 17 keeps the
  // first line, its newline and 16 characters of the second line; the text then resumes at the
  // second newline. Those 16 characters are still valid Base64 but decode to 12 bytes, so the
  // length check must answer and not the decoder.
  const std::vector<Case> cases = {
      {"prehashed ED", kArchive, b64, pub, true, "1.18.0", ""},
      {"legacy Ed", kArchive, crypto::base64_encode(legacy), pub, true, "1.18.0", ""},
      {"key without padding", kArchive, b64, pub.substr(0, pub.find('=')), true, "1.18.0", ""},
      {"changed byte", changed, b64, pub, true, "1.18.0",
       "the update signature does not match the downloaded archive"},
      {"changed byte, legacy", changed, crypto::base64_encode(legacy), pub, true, "1.18.0",
       "the update signature does not match the downloaded archive"},
      {"other key", kArchive, crypto::base64_encode(by_stranger), pub, true, "1.18.0",
       "the update was signed with a different key than the configured one"},
      {"no version field", kArchive, crypto::base64_encode(no_version), pub, true, "1.18.0",
       minisign::kUnsignedVersionText},
      {"no version field, not required", kArchive, crypto::base64_encode(no_version), pub, false, "1.18.0", ""},
      {"signed for an older version", kArchive, crypto::base64_encode(old_version), pub, true, "1.18.0",
       "the update signature was made for version 1.17.0, not for 1.18.0"},
      {"trusted comment edited", kArchive, crypto::base64_encode(forged_comment), pub, true, "1.19.0",
       "the trusted comment of the update signature is not signed"},
      {"truncated", kArchive, crypto::base64_encode(ed.substr(0, ed.size() / 2)), pub, true, "1.18.0",
       "invalid update signature: the signature is not a minisign signature file"},
      {"not Base64", kArchive, "%%%" + b64, pub, true, "1.18.0",
       "invalid update signature: the signature is not valid Base64"},
      {"signature line cut", kArchive,
       crypto::base64_encode(ed.substr(0, ed.find('\n') + 17) + ed.substr(ed.find('\n', ed.find('\n') + 1))), pub,
       true, "1.18.0", "invalid update signature: the signature has the wrong length"},
      {"key not Base64", kArchive, b64, "@" + pub, true, "1.18.0",
       "invalid updater public key: the public key is not valid Base64"},
  };
  for (const auto& c : cases) {
    auto verdict = minisign::verify(c.data, c.signature_base64, c.key_base64,
                                    {.require_signed_version = c.require_version, .expected_version = c.feed_version});
    if (c.error.empty()) {
      // gtest evaluates the streamed message only on failure, so error() is not read from an
      // accepted verdict.
      EXPECT_TRUE(verdict.has_value()) << c.name << ": " << verdict.error();
    } else {
      // A fatal check, because the next line reads error(), which needs a refused verdict. It also
      // ends the test, leaving the later rows unchecked.
      ASSERT_FALSE(verdict.has_value()) << c.name;
      EXPECT_EQ(verdict.error(), c.error) << c.name;
    }
  }
}

// The same public key, read from minisign's file and from its bare Base64, must give equal key
// bytes and an equal key id.
TEST_F(UpdateSignature, ReadsTheKeyFileAndTheBuiltInKey) {
  auto from_file = minisign::parse_public_key_file(testing::read_text(key_.public_file));
  auto from_base64 = minisign::parse_public_key_base64(key_.public_base64());
  ASSERT_TRUE(from_file && from_base64);
  EXPECT_EQ(from_file->key, from_base64->key);
  EXPECT_EQ(from_file->key_id, from_base64->key_id);
  // Checks only that the key compiled into the program parses; no signature is verified with it
  // here.
  EXPECT_TRUE(minisign::parse_public_key_base64(TALVANE_UPDATE_PUBKEY).has_value());
}

TEST(SignedVersion, FieldsOfTheTrustedComment) {
  // A tab or a space ends a field, so "version:2.0.0 file:x" yields 2.0.0. The name must stand at
  // the start of a field: in "file:version:9.9.9" it is part of the file's value, and the result
  // is empty, as for a comment without a version.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"timestamp:1\tfile:a.tar.gz\tversion:1.18.0", "1.18.0"},
      {"version:2.0.0 file:x", "2.0.0"},
      {"file:version:9.9.9", ""},
      {"timestamp:1\tfile:a", ""},
      {"", ""},
  };
  for (const auto& [comment, version] : cases) EXPECT_EQ(minisign::signed_version(comment), version) << comment;
}

}  // namespace
}  // namespace talvane
