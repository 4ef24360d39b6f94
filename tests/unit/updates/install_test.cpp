// The update archive's member checks and the install over an installation
// directory: checked before anything is written, swapped in whole, the old
// installation untouched by every refusal.
#include <map>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/update_archive.h"
#include "platform/update_install.h"
#include "support/installation_fixture.h"
#include "support/tar_fixture.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

namespace stdfs = std::filesystem;
using namespace updater;
using testing::TarMember;
using testing::names_in;
using testing::snapshot;

// check_members() judges the list of members alone, so these cases need no archive and no disk. A
// symbolic link's target counts from the link's own directory, a hard link's from the archive's
// root: share/doc -> ../lib is lib and stays inside, while the hard link bin/x -> ../etc/passwd
// leaves at its first step.
TEST(UpdateArchiveMembers, Checks) {
  using K = MemberKind;
  struct Case {
    const char* name;
    std::vector<Member> members;
    std::string error;  // empty: accepted
  };
  // In the link chain, d/l/.. reads like d, but d/l is already the root, so the last step leaves
  // it; hence no link may pass through another. For hard links, ../.. from a/b is the root, yet
  // the same target in l2 at the root lies two levels above it. a/l -> b stays inside in both
  // places, so there only the member written through l2 is refused.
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
      // A hard link to a symbolic link is that link at the hard link's place.
      {"hard link to a link that points outside from its own place",
       {{"a/b/l", K::Symlink, "../.."}, {"l2", K::Hardlink, "a/b/l"}, {"l2/ESCAPE", K::File}},
       "the update archive holds a link pointing outside: l2 -> ../.."},
      {"hard link to a link, written through",
       {{"a/l", K::Symlink, "b"}, {"l2", K::Hardlink, "a/l"}, {"l2/x", K::File}},
       "the update archive holds a member behind a link: l2/x"},
      {"hard link to a hard link to a link",
       {{"a/b/l", K::Symlink, "../.."}, {"a/b/h", K::Hardlink, "a/b/l"}, {"h2", K::Hardlink, "./a/b/h"}},
       "the update archive holds a link pointing outside: h2 -> ../.."},
      {"hard link to a link that stays inside",
       {{"lib/libx.so.1", K::File}, {"lib/libx.so", K::Symlink, "libx.so.1"}, {"lib/liby.so", K::Hardlink, "lib/libx.so"}},
       ""},
      {"hard link to a file outside", {{"bin/x", K::Hardlink, "/etc/shadow"}},
       "the update archive holds a link pointing outside: bin/x -> /etc/shadow"},
  };
  for (const auto& c : cases) {
    auto verdict = check_members(c.members);
    if (c.error.empty()) {
      EXPECT_TRUE(verdict.has_value()) << c.name << ": " << verdict.error();
    } else {
      // Stops the test here, since error() may be read only when there is no value.
      ASSERT_FALSE(verdict.has_value()) << c.name;
      EXPECT_EQ(verdict.error(), c.error) << c.name;
    }
  }
}

// The members are built in the order they are declared: the directory first, then the prefix in
// it, then what is read from the prefix. Reordering them would read members not yet built. The
// directory also goes last.
class UpdateInstall : public ::testing::Test {
 protected:
  static std::vector<TarMember> release(const std::string& program) { return testing::release_members(program); }
  testing::TempDir parent{"install"};
  testing::SharedPrefix prefix{parent.path()};
  stdfs::path installation = prefix.installation;
  // Taken before any install, as the measure for the files of other programs in the shared prefix.
  std::map<std::string, std::string> others = prefix.others();
};

TEST_F(UpdateInstall, SwapsTheNewTreeInWhole) {
  // The starting point has to count as an installation, or the rest would prove nothing about
  // replacing one.
  ASSERT_TRUE(installation_of(installation / "bin/talvane"));
  auto done = install_archive(testing::make_tar_gz(release("new program")), installation);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(testing::read_text(installation / "bin/talvane"), "new program");
  EXPECT_FALSE(stdfs::exists(installation / "share/notes.txt"));  // the old tree is gone whole
  // The new program must be runnable by its owner and must not carry the set-user-ID bit.
  struct stat st{};
  ASSERT_EQ(::stat((installation / "bin/talvane").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_FALSE(st.st_mode & S_ISUID);
  EXPECT_EQ(testing::read_text(prefix.prefix / "bin/talvane"), "new program");  // the link leads to the new one
  EXPECT_EQ(prefix.others(), others);
  // The exact list also rules out a staging tree, an old tree or a journal left over.
  EXPECT_EQ(names_in(prefix.prefix / "lib"), (std::vector<std::string>{"python3", "talvane"}));
}

TEST_F(UpdateInstall, RefusalsLeaveTheInstallationAsItWas) {
  // Each variant starts from a complete release and spoils one thing, so a refusal can be put down
  // to that one thing.
  auto escaping = release("new");
  escaping.push_back({TarMember::File, "../evil", "x"});
  auto absolute = release("new");
  absolute.push_back({TarMember::File, (parent / "evil").string(), "x"});
  auto link_out = release("new");
  link_out.push_back({TarMember::Symlink, "./share", "", "../.."});
  auto through_link = release("new");
  // The link goes in near the front and the member behind it at the end, so the link would already
  // be on disk when ./up/talvane is written and the file would land in bin/.
  through_link.insert(through_link.begin() + 1, {TarMember::Symlink, "./up", "", "bin"});
  through_link.push_back({TarMember::File, "./up/talvane", "x"});
  auto fifo = release("new");
  fifo.push_back({TarMember::Fifo, "./bin/pipe"});
  auto no_program = release("new");
  // The positions erased here and for no_marker rest on the order in which release_members() lists
  // its members. If that order changes, these two lines take out something else and the cases no
  // longer test what they are named for.
  no_program.erase(no_program.begin() + 3);
  auto no_marker = release("new");
  no_marker.erase(no_marker.begin() + 1);
  auto hard_link_to_link = release("new");
  // The link is harmless at ./a/b/l, where ../.. is the root. As ./l2 the same link points two
  // levels above the root, and ESCAPE would be written there.
  hard_link_to_link.push_back({TarMember::Symlink, "./a/b/l", "", "../.."});
  hard_link_to_link.push_back({TarMember::Hardlink, "./l2", "", "./a/b/l"});
  hard_link_to_link.push_back({TarMember::File, "./l2/ESCAPE", "x"});
  // Cut inside the compressed stream, before the zeros that pad it.
  std::string damaged = testing::make_tar_gz(release("new"));
  // If the last byte that is not zero is at 999, the size becomes 989: 11 bytes go besides the
  // padding. That is more than the 8 bytes of the gzip trailer, so compressed data is missing too.
  damaged.resize(damaged.find_last_not_of('\0') - 10);

  const std::vector<std::pair<const char*, std::string>> cases = {
      {"escaping member", testing::make_tar_gz(escaping)},
      {"absolute member", testing::make_tar_gz(absolute)},
      {"link pointing outside", testing::make_tar_gz(link_out)},
      {"member through a link", testing::make_tar_gz(through_link)},
      {"fifo", testing::make_tar_gz(fifo)},
      {"no executable", testing::make_tar_gz(no_program)},
      {"no marker", testing::make_tar_gz(no_marker)},
      {"hard link to a link", testing::make_tar_gz(hard_link_to_link)},
      {"truncated archive", damaged},
      {"not an archive", "plain text"},
  };
  // One snapshot serves all cases, because each refusal has to leave the same tree for the next.
  const auto before = snapshot(installation);
  for (const auto& [name, archive] : cases) {
    auto done = install_archive(archive, installation);
    EXPECT_FALSE(done.has_value()) << name;
    EXPECT_EQ(snapshot(installation), before) << name;
    EXPECT_EQ(prefix.others(), others) << name;
    // A refused archive must not leave its half-written staging tree behind either.
    EXPECT_EQ(names_in(prefix.prefix / "lib"), (std::vector<std::string>{"python3", "talvane"})) << name;
  }
  // The places outside the installation that the escaping and absolute members aim at.
  EXPECT_FALSE(stdfs::exists(parent / "evil"));
  EXPECT_FALSE(stdfs::exists(parent / "ESCAPE"));
}

TEST_F(UpdateInstall, FailedSwapLeavesTheOldInstallation) {
  auto fail_with = [](int err) {
    return [err](const char*, const char*) {
      errno = err;
      return -1;
    };
  };
  // Counts its calls and fails only the second. The first moves the old tree aside, the second
  // should move the new one in, and from the third on std::rename is real again, so the old tree
  // can be moved back.
  auto second_rename_fails = [calls = 0](const char* from, const char* to) mutable {
    if (++calls == 2) {
      errno = EXDEV;
      return -1;
    }
    return std::rename(from, to);
  };
  struct Case {
    const char* name;
    InstallSteps steps;
  };
  // The errno decides the path. EXDEV from the exchange ends the install: a fall back to the
  // renames, which are real in that case, would have succeeded. EINVAL leads to the two renames,
  // and there the second one fails.
  const std::vector<Case> cases = {
      {"the exchange fails", {.exchange = fail_with(EXDEV)}},
      {"no exchange, the second rename fails", {.rename = second_rename_fails, .exchange = fail_with(EINVAL)}},
  };
  const auto before = snapshot(installation);
  for (const auto& c : cases) {
    auto done = install_archive(testing::make_tar_gz(release("new program")), installation, c.steps);
    ASSERT_FALSE(done) << c.name;
    // Both paths report the failed swap with the same words.
    EXPECT_NE(done.error().find("cannot put the update in place"), std::string::npos) << done.error();
    EXPECT_EQ(snapshot(installation), before) << c.name;
    EXPECT_EQ(names_in(prefix.prefix / "lib"), (std::vector<std::string>{"python3", "talvane"})) << c.name;
  }
}

TEST_F(UpdateInstall, WithoutExchangeTheTwoRenamesInstall) {
  // Only the exchange is replaced; the renames stay real, so this is the fallback running to its
  // end.
  InstallSteps steps{.exchange = [](const char*, const char*) {
    errno = EINVAL;
    return -1;
  }};
  auto done = install_archive(testing::make_tar_gz(release("new program")), installation, steps);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(testing::read_text(installation / "bin/talvane"), "new program");
  // The old tree that was moved aside and the journal have to be gone after a success.
  EXPECT_EQ(names_in(prefix.prefix / "lib"), (std::vector<std::string>{"python3", "talvane"}));
}

TEST(UpdateInstallation, OnlyTheProgramsOwnDirectoryIsReplaced) {
  testing::TempDir root{"installations"};
  // Writes the marker and the listed files and returns the path of the executable. The contents do
  // not matter, since the decision rests on what lies in the directory.
  auto marked = [](const stdfs::path& dir, const std::vector<std::string>& files) {
    testing::write_text(dir / kInstallationMarker, "");
    for (const auto& file : files) testing::write_text(dir / file, "x");
    return dir / kExecutable;
  };
  testing::SharedPrefix shared(root / "home/.local");
  struct Case {
    const char* name;
    stdfs::path executable;
    std::string error;  // empty: an installation the update may replace; else the start of the refusal
  };
  // The marker alone is not enough: a directory with anything besides the program's own files is
  // refused, and the refusal names what was found. A second tool in bin/, a share/ with other
  // things or a directory in lib/ each suffice, while bench and the libraries of earlier install
  // rules count as our own.
  const std::vector<Case> cases = {
      {"own directory in a shared prefix", shared.installation / kExecutable, ""},
      {"own directory of earlier install rules",
       marked(root / "opt/talvane", {"bin/talvane", "bin/bench", "bin/libggml-cpu.so", "lib/libonnxruntime.so.1.17.0"}),
       ""},
      {"earlier install rules in a shared prefix", marked(root / "local", {"bin/talvane", "bin/other-tool"}),
       "обновление не установлено: Talvane установлен в общую папку " + (root / "local").string() +
           ", где есть и чужие файлы (" + (root / "local/bin/other-tool").string() + ")"},
      {"earlier install rules beside share/", marked(root / "local2", {"bin/talvane", "share/keyrings/login.keyring"}),
       "обновление не установлено: Talvane установлен в общую папку " + (root / "local2").string() +
           ", где есть и чужие файлы (" + (root / "local2/share").string() + ")"},
      {"a directory in lib/", marked(root / "local3", {"bin/talvane", "lib/python3/site.py"}),
       "обновление не установлено: Talvane установлен в общую папку"},
      {"no marker", root / "plain/bin/talvane", "is not an installation"},
      {"not below bin/", "/usr/local/talvane", "the application does not run from an installation"},
  };
  for (const auto& c : cases) {
    auto found = installation_of(c.executable);
    if (c.error.empty()) {
      ASSERT_TRUE(found) << c.name << ": " << found.error();
      // The installation is two levels above the executable: <dir>/bin/talvane gives <dir>.
      EXPECT_EQ(*found, c.executable.parent_path().parent_path()) << c.name;
    } else {
      ASSERT_FALSE(found) << c.name;
      // Searched for as a part of the text, since some cases give only a piece of the refusal.
      EXPECT_NE(found.error().find(c.error), std::string::npos) << c.name << ": " << found.error();
    }
  }
}

}  // namespace
}  // namespace talvane
