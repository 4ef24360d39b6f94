// The programs' reader of input files (regular files under a cap, nothing
// else) and the private-key writer's temporary file and no-replace rename.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/input_file.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Gives each errno a fixed text, so the expected reasons below do not depend on the C library's
// wording or the locale.
std::string os_text(int err) { return "errno " + std::to_string(err); }

TEST(InputFile, ReadsOnlyRegularFilesUpToTheCap) {
  TempDir dir("input");
  write_text(dir / "eight", "12345678");
  write_text(dir / "empty", "");
  // Nothing opens this FIFO for writing, so a plain blocking open for reading would hang here
  // instead of failing.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "sub");

  struct Case {
    std::string path;
    std::size_t cap;
    std::string bytes;   // when read
    std::string reason;  // when refused
  };
  // The cap is inclusive: 8 bytes pass at cap 8 and are refused at 7, and an empty file passes
  // even at cap 0. A directory is reported through its errno, not with the text for special files.
  const std::vector<Case> cases = {
      {(dir / "eight").string(), 8, "12345678", ""},
      {(dir / "eight").string(), 7, "", "8 байт — больше предела 7 байт"},
      {(dir / "empty").string(), 0, "", ""},
      {(dir / "fifo").string(), 100, "", "не обычный файл (FIFO, устройство или сокет)"},
      {"/dev/zero", 100, "", "не обычный файл (FIFO, устройство или сокет)"},
      {(dir / "sub").string(), 100, "", os_text(EISDIR)},
      {(dir / "none").string(), 100, "", os_text(ENOENT)},
  };
  for (const auto& c : cases) {
    auto plain = fs::read_input(c.path, c.cap);
    auto secret = fs::read_secret_input(c.path, c.cap);
    // An empty reason marks success. Empty bytes could not, because the empty file is read
    // successfully too.
    if (c.reason.empty()) {
      ASSERT_TRUE(plain) << c.path << " " << fs::describe(plain.error(), os_text);
      ASSERT_TRUE(secret) << c.path;
      EXPECT_EQ(*plain, c.bytes);
      EXPECT_EQ(secret->view(), c.bytes);
    } else {
      ASSERT_FALSE(plain) << c.path;
      ASSERT_FALSE(secret) << c.path;
      EXPECT_EQ(fs::describe(plain.error(), os_text), c.reason) << c.path;
      EXPECT_EQ(fs::describe(secret.error(), os_text), c.reason) << c.path;
    }
  }
}

// Files of the proc file system report no size: the room grows as they are
// read, and the cap still holds.
TEST(InputFile, AFileThatReportsNoSizeIsReadWholeOrRefused) {
  auto whole = fs::read_input("/proc/self/status", 1 << 20);
  ASSERT_TRUE(whole);
  EXPECT_NE(whole->find("Pid:"), std::string::npos);
  auto capped = fs::read_input("/proc/self/status", 16);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().fault, fs::InputFault::TooLarge);
  // The file system reports size 0 here, so a size above 16 can only come from bytes counted while
  // reading.
  EXPECT_GT(capped.error().size, 16u);
}

TEST(PrivateTempFile, NewRandomNameWithTheModeAndNoReplaceRename) {
  TempDir dir("input");
  const auto target = dir / "skin.key";
  auto first = fs::write_new_temp_beside(target, "secret", 0600);
  auto second = fs::write_new_temp_beside(target, "other", 0600);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // The temporary file sits in the target's own directory because a rename cannot cross file
  // systems.
  EXPECT_EQ(first->parent_path(), dir.path());
  struct stat st{};
  // lstat does not follow links, so a symlink under this name would fail the regular-file check.
  ASSERT_EQ(::lstat(first->c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(fs::rename_new_synced(*first, target));
  EXPECT_EQ(read_text(target), "secret");
  // An entry that appeared at the target is never replaced.
  auto refused = fs::rename_new_synced(*second, target);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().exists);
  EXPECT_EQ(read_text(target), "secret");
  // A refused rename also removes its temporary file, so no copy of the secret stays behind.
  EXPECT_FALSE(std::filesystem::exists(*second));
  // The link dangles: an existence check that follows links would take the name as free, yet the
  // rename must still refuse it.
  ASSERT_EQ(::symlink("elsewhere", (dir / "link.key").c_str()), 0);
  auto third = fs::write_new_temp_beside(dir / "link.key", "x", 0600);
  ASSERT_TRUE(third);
  EXPECT_TRUE(fs::rename_new_synced(*third, dir / "link.key").error().exists);
  // Only skin.key and link.key remain: the first temporary file was renamed, the other two were
  // removed.
  EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(dir.path()), {}).size(), 2u);
}

}  // namespace
}  // namespace talvane
