/*
 * Checks the model store's file helpers against real files: the byte count kept beside a partial
 * download, hashing and copying, names for tombstones, the bundled models directory, free space,
 * and adoption of a model file that is already in place. Tests that touch the disk work in a
 * temporary home, so no state passes between them. The adoption tests share a fixture that writes
 * the file first; they then compare the returned entry, the manifest on disk and the log.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fmt/format.h>

#include "blocks/models/files.h"
#include "platform/crypto.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::LogCapture;
using testing::read_text;
using testing::TempHome;
using testing::write_text;

// One leading plus and surrounding blanks are accepted; other malformed text reads as 0, the same
// as a missing file. 18446744073709551616 is 2^64, one more than the counter can hold, and gives 0
// instead of wrapping or clamping.
TEST(ModelFiles, PartMetaReading) {
  struct Case {
    std::optional<std::string> content;  // none: no file
    std::uint64_t count;
  } cases[] = {
      {"1048576\n", 1048576}, {"+12", 12}, {"  7 \t", 7}, {"-12", 0},  {"12a", 0}, {"", 0},
      {"+", 0},               {"++1", 0},  {"1 2", 0},    {"18446744073709551616", 0},
      {"\xff", 0},            {std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // A new home for each case keeps an earlier case's file away from the last one, which needs
    // the file to be missing.
    TempHome home;
    Path meta = home.path() / "m.bin.part.meta";
    if (c.content) write_text(meta, *c.content);
    EXPECT_EQ(read_part_meta(meta), c.count) << (c.content ? *c.content : "<missing>");
  }
}

TEST(ModelFiles, HashingAcrossChunkBoundaries) {
  TempHome home;
  // An empty file, exactly one chunk, and one chunk plus a single byte cover a read loop that ends
  // on the boundary and one that has a short last read.
  for (std::size_t size : {std::size_t{0}, kModelChunkBytes, kModelChunkBytes + 1}) {
    std::string bytes(size, '\0');
    // 31 and 251 share no factor, so the pattern repeats only every 251 bytes: i = 9 gives 279 %
    // 251 = 28. Uniform bytes would hide data hashed in the wrong order.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 % 251);
    Path file = home.path() / "f.bin";
    write_text(file, bytes);
    EXPECT_EQ(sha256_file(file), crypto::sha256_hex(bytes)) << size;
  }
  // A missing file must give no digest, unlike the empty file above, which has one.
  EXPECT_FALSE(sha256_file(home.path() / "missing"));
}

TEST(ModelFiles, CopyOntoLongerDestinationTruncatesIt) {
  TempHome home;
  write_text(home.path() / "src", "short");
  // The old content has 25 bytes and the new one 5, so a copy that did not truncate would leave 20
  // old bytes at the end.
  write_text(home.path() / "dst", "a much longer old content");
  auto digest = copy_file_hashing(home.path() / "src", home.path() / "dst");
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, crypto::sha256_hex("short"));
  EXPECT_EQ(read_text(home.path() / "dst"), "short");
  EXPECT_FALSE(copy_file_hashing(home.path() / "missing", home.path() / "dst2"));
}

TEST(ModelFiles, TombstoneSkipsTakenNamesIncludingDanglingLinks) {
  TempHome home;
  write_text(home.path() / "m.bin.tv-tombstone-42-5", "x");
  // The link's target does not exist, so a check that follows links would call this name free. The
  // search starts at 5, passes the file at 5 and the link at 6, and must settle on 7.
  ASSERT_EQ(::symlink("nowhere", (home.path() / "m.bin.tv-tombstone-42-6").c_str()), 0);
  EXPECT_EQ(tombstone_path(home.path(), "m.bin", 42, 5), home.path() / "m.bin.tv-tombstone-42-7");
  EXPECT_EQ(tombstone_path(home.path(), "m.bin", 42, 0), home.path() / "m.bin.tv-tombstone-42-0");
}

TEST(ModelFiles, BundleDirectoryBesideTheExecutable) {
  EXPECT_EQ(bundle_models_dir_for("/Apps/T.app/Contents/MacOS/talvane"),
            Path("/Apps/T.app/Contents/Resources/models"));
  // With no directory two levels above the executable there is nowhere to look for Resources, so
  // the result is empty.
  EXPECT_EQ(bundle_models_dir_for("/talvane"), std::nullopt);
  EXPECT_EQ(bundle_models_dir_for("talvane"), std::nullopt);
}

TEST(ModelFiles, FreeSpaceOfAnExistingVolume) {
  TempHome home;
  auto free = free_space_bytes(home.path());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  EXPECT_EQ(free_space_bytes(home.path() / "missing").error(),
            "statvfs не удался для " + (home.path() / "missing").string());
  // The byte 0xFF cannot occur in UTF-8, and such a path gets its own message instead of the
  // statvfs one.
  EXPECT_EQ(free_space_bytes(Path("/tmp/\xff")).error(), "путь не UTF-8");
}

class Adoption : public ::testing::Test {
 protected:
  void SetUp() override { write_text(models_dir(home.data_dir()) / kPreviousModelFile, bytes); }
  TempHome home;
  const std::string bytes = "earlier default model";
  // Has to stay below bytes: members are initialised in declaration order, and this one hashes
  // that text.
  const std::string digest = crypto::sha256_hex(bytes);
};

TEST_F(Adoption, TrustedDigestInUpperCaseIsAccepted) {
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  LogCapture log;
  auto added = adopt_previous_file(home.data_dir(), kPreviousModelFile, upper, bytes.size());
  ASSERT_TRUE(added) << added.error();
  // The result has two layers: the line above rules out an error, this one rules out success with
  // nothing added.
  ASSERT_TRUE(*added);
  EXPECT_EQ((*added)->source, "adopted");
  // The entry keeps the digest as sha256_hex writes it, not the caller's upper-case spelling.
  EXPECT_EQ((*added)->sha256, digest);
  Manifest m = load_manifest(home.data_dir());
  ASSERT_EQ(m.models.size(), 1u);
  EXPECT_EQ(m.models[0], **added);
  EXPECT_EQ(log.text(),
            "[models] принят прежний файл «whisper-large-v3-turbo» v1 (ggml-large-v3-turbo.bin) — удаление не "
            "выполнялось\n");
}

TEST_F(Adoption, RefusalsLeaveTheRegistryAlone) {
  struct Case {
    const char* name;
    std::string sha;
    std::uint64_t size;
    std::string error;
  } cases[] = {
      {"blank after the digest", digest + " ", bytes.size(), "sha256 не совпал с доверенным — файл НЕ принят"},
      {"other size", digest, bytes.size() + 1,
       fmt::format("размер {} не совпал с доверенным {} — файл НЕ принят", bytes.size(), bytes.size() + 1)},
  };
  for (const auto& c : cases) {
    auto r = adopt_previous_file(home.data_dir(), kPreviousModelFile, c.sha, c.size);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // Both cases run in the same home, so one check after the loop shows that neither refusal
  // created a manifest.
  EXPECT_FALSE(std::filesystem::exists(manifest_path(home.data_dir())));
}

TEST_F(Adoption, AlreadyRegisteredAddsNothingButRewrites) {
  Manifest m;
  // File name and size differ from the adopted file's, so neither of them decides whether the
  // model counts as registered.
  m.models.push_back({kShippedModelId, 1, "other.bin", digest, 1, "2026-01-01T00:00:00Z", "migrated"});
  ASSERT_TRUE(save_manifest(home.data_dir(), m));
  // The extra newlines mark the file: they vanish only if the call writes the manifest again,
  // which the last check requires even though no entry is added.
  write_text(manifest_path(home.data_dir()), read_text(manifest_path(home.data_dir())) + "\n\n");
  LogCapture log;
  auto r = adopt_previous_file(home.data_dir(), kPreviousModelFile, digest, bytes.size());
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(read_text(manifest_path(home.data_dir())), json::write_pretty(to_json(m)));
}

}  // namespace
}  // namespace talvane
