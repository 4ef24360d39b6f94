// The update archive's member checks and the install over an installation
// directory: checked before anything is written, swapped in whole, the old
// installation untouched by every refusal.
#include <map>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/update_archive.h"
#include "platform/update_install.h"
#include "support/tar_fixture.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

namespace stdfs = std::filesystem;
using namespace updater;
using testing::TarMember;

// The check works on the member list alone, without touching the disk. The link chain shows why
// links through links are refused: "d/l/.." looks like "d" on paper, but d/l leads to the root, so
// following it ends one level above the root.
TEST(UpdateArchiveMembers, Checks) {
  using K = MemberKind;
  struct Case {
    const char* name;
    std::vector<Member> members;
    std::string error;  // empty: accepted
  };
  // Link targets are resolved by kind. A symlink starts from its own directory: share/doc to
  // "../lib" lands on lib inside the tree, while bin/x to "../../etc" climbs past the root. A hard
  // link starts from the archive root: "bin/talvane" is the program itself, and "../etc/passwd" is
  // outside even though the member sits in bin.
  const std::vector<Case> cases = {
      {"plain tree", {{"./", K::Directory}, {"./bin/talvane", K::File}, {"lib/libx.so.1", K::File},
                      {"lib/libx.so", K::Symlink, "libx.so.1"}, {"bin/tool", K::Hardlink, "bin/talvane"},
                      {"share/doc", K::Symlink, "../lib"}}, ""},
      {"absolute path", {{"/etc/cron.d/x", K::File}},
       "the update archive holds a member with an absolute path: /etc/cron.d/x"},
      {"dot-dot", {{"bin/../../x", K::File}}, "the update archive holds a member with \"..\": bin/../../x"},
      {"empty name", {{"", K::File}}, "the update archive holds a member without a name"},
      {"symlink up and out", {{"bin/x", K::Symlink, "../../etc"}},
       "the update archive holds a link pointing outside: bin/x -> ../../etc"},
      {"absolute symlink", {{"bin/x", K::Symlink, "/etc/passwd"}},
       "the update archive holds a link pointing outside: bin/x -> /etc/passwd"},
      {"hard link out", {{"bin/x", K::Hardlink, "../etc/passwd"}},
       "the update archive holds a link pointing outside: bin/x -> ../etc/passwd"},
      {"written through a link", {{"l", K::Symlink, "bin"}, {"l/talvane", K::File}},
       "the update archive holds a member behind a link: l/talvane"},
      {"link chain that climbs out", {{"d", K::Directory}, {"d/l", K::Symlink, ".."}, {"e", K::Symlink, "d/l/.."}},
       "the update archive holds a link that passes through another link: e"},
      {"root replaced by a link", {{".", K::Symlink, "/"}},
       "the update archive holds a link in place of its root: ."},
      {"device or fifo", {{"bin/pipe", K::Other}}, "the update archive holds a special file: bin/pipe"},
  };
  for (const auto& c : cases) {
    auto verdict = check_members(c.members);
    if (c.error.empty()) {
      EXPECT_TRUE(verdict.has_value()) << c.name << ": " << verdict.error();
    } else {
      // A fatal check, because reading the error of an accepted list would be undefined behaviour.
      ASSERT_FALSE(verdict.has_value()) << c.name;
      EXPECT_EQ(verdict.error(), c.error) << c.name;
    }
  }
}

// Every entry below a directory: its kind and content (files) or target
// (links), to compare a tree byte for byte.
std::map<std::string, std::string> snapshot(const stdfs::path& root) {
  // Keys are paths relative to the root, so two snapshots compare equal exactly when names, kinds,
  // contents and link targets agree. Permissions are not recorded.
  std::map<std::string, std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    // Links must be tested first, since is_directory and reading the text both follow them. The
    // iterator does not descend into linked directories by default.
    if (it->is_symlink()) out[rel] = "link:" + stdfs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "dir";
    else out[rel] = "file:" + testing::read_text(it->path());
  }
  return out;
}

// Sorted because directory iteration has no fixed order. The tests use the result to find staging
// or backup directories left beside the installation.
std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The installation sits alone in a temporary parent directory, so anything an install leaves
// behind or writes one level up shows as an extra name there.
class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_text(installation / kInstallationMarker, "");
    testing::write_text(installation / "bin/talvane", "old program");
    ::chmod((installation / "bin/talvane").c_str(), 0755);
    // This file exists only in the old tree. Its absence after an update tells a full swap from a
    // copy over the old files.
    testing::write_text(installation / "share/talvane/notes.txt", "old notes");
  }
  // The order matters to the tests: the marker is at index 1 and the program at index 3, and both
  // are erased by position. The program carries the set-user-ID bit (04755) so that a test can see
  // it dropped.
  static std::vector<TarMember> release(const std::string& program) {
    return {{TarMember::Directory, "./", "", "", 0755},
            {TarMember::File, "./.talvane-installation", ""},
            {TarMember::Directory, "./bin", "", "", 0755},
            {TarMember::File, "./bin/talvane", program, "", 04755},
            {TarMember::Symlink, "./bin/talvane-link", "", "talvane"}};
  }
  testing::TempDir parent{"install"};
  stdfs::path installation = parent / "talvane";
};

TEST_F(UpdateInstall, SwapsTheNewTreeInWhole) {
  ASSERT_TRUE(installation_of(installation / "bin/talvane"));
  auto done = install_archive(testing::make_tar_gz(release("new program")), installation);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(testing::read_text(installation / "bin/talvane"), "new program");
  EXPECT_FALSE(stdfs::exists(installation / "share/talvane/notes.txt"));  // the old tree is gone whole
  struct stat st{};
  ASSERT_EQ(::stat((installation / "bin/talvane").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // The archive asked for 04755; the owner may execute the file, but the set-user-ID bit must not
  // survive the install.
  EXPECT_FALSE(st.st_mode & S_ISUID);
  EXPECT_EQ(names_in(parent.path()), std::vector<std::string>{"talvane"});
}

TEST_F(UpdateInstall, RefusalsLeaveTheInstallationAsItWas) {
  auto escaping = release("new");
  escaping.push_back({TarMember::File, "../evil", "x"});
  auto absolute = release("new");
  // The absolute path points into the temporary parent, so a wrong write would be caught by the
  // final check for "evil" without touching the real system.
  absolute.push_back({TarMember::File, (parent / "evil").string(), "x"});
  auto link_out = release("new");
  // From the root of the tree, "../.." leads two levels up.
  link_out.push_back({TarMember::Symlink, "./share", "", "../.."});
  auto through_link = release("new");
  // The link goes in right after the root entry, ahead of the file ./up/talvane. Unpacked in that
  // order, the file would land in bin/talvane through the link.
  through_link.insert(through_link.begin() + 1, {TarMember::Symlink, "./up", "", "bin"});
  through_link.push_back({TarMember::File, "./up/talvane", "x"});
  auto fifo = release("new");
  fifo.push_back({TarMember::Fifo, "./bin/pipe"});
  auto no_program = release("new");
  no_program.erase(no_program.begin() + 3);
  auto no_marker = release("new");
  no_marker.erase(no_marker.begin() + 1);
  // Cut inside the compressed stream, before the zeros that pad it.
  std::string damaged = testing::make_tar_gz(release("new"));
  // Trailing zeros are skipped first, since cutting only the padding could leave a complete
  // stream. If the last non-zero byte is at index 500, the archive is cut to 490 bytes.
  damaged.resize(damaged.find_last_not_of('\0') - 10);

  const std::vector<std::pair<const char*, std::string>> cases = {
      {"escaping member", testing::make_tar_gz(escaping)},
      {"absolute member", testing::make_tar_gz(absolute)},
      {"link pointing outside", testing::make_tar_gz(link_out)},
      {"member through a link", testing::make_tar_gz(through_link)},
      {"fifo", testing::make_tar_gz(fifo)},
      {"no executable", testing::make_tar_gz(no_program)},
      {"no marker", testing::make_tar_gz(no_marker)},
      {"truncated archive", damaged},
      {"not an archive", "plain text"},
  };
  // One snapshot serves all cases: every refusal must leave the tree fit for the next one, so a
  // single leftover change would show at once.
  const auto before = snapshot(installation);
  for (const auto& [name, archive] : cases) {
    auto done = install_archive(archive, installation);
    EXPECT_FALSE(done.has_value()) << name;
    EXPECT_EQ(snapshot(installation), before) << name;
    EXPECT_EQ(names_in(parent.path()), std::vector<std::string>{"talvane"}) << name;
  }
  EXPECT_FALSE(stdfs::exists(parent / "evil"));
}

TEST_F(UpdateInstall, FailedSwapRestoresTheOldInstallation) {
  const auto before = snapshot(installation);
  int calls = 0;
  InstallSteps steps;
  // The first rename is real, the second fails with EXDEV as if the target were on another file
  // system, and later ones are real again. The installer therefore fails in mid-swap but is still
  // able to move the old tree back.
  steps.rename = [&](const char* from, const char* to) {
    if (++calls == 2) {
      errno = EXDEV;
      return -1;
    }
    return std::rename(from, to);
  };
  auto done = install_archive(testing::make_tar_gz(release("new program")), installation, steps);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("cannot put the update in place"), std::string::npos) << done.error();
  EXPECT_EQ(snapshot(installation), before);
  EXPECT_EQ(names_in(parent.path()), std::vector<std::string>{"talvane"});
}

TEST_F(UpdateInstall, OnlyAMarkedInstallationIsReplaced) {
  // The program is still there; only the marker is gone, and that alone must be enough for a
  // refusal.
  stdfs::remove(installation / kInstallationMarker);
  auto found = installation_of(installation / "bin/talvane");
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("is not an installation"), std::string::npos);
  EXPECT_FALSE(installation_of("/usr/local/talvane"));
}

}  // namespace
}  // namespace talvane
