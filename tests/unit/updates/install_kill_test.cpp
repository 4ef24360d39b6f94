// An install cut off at any moment: the next start (recover_installation)
// leaves a runnable installation, the old or the new, with nothing of ours
// left beside it and nothing of other programs touched.
#include <csignal>
#include <iostream>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/update_install.h"
#include "support/installation_fixture.h"

namespace talvane {
namespace {

namespace stdfs = std::filesystem;
using namespace updater;
using testing::names_in;
using testing::snapshot;

using Tree = std::map<std::string, std::string>;

// Stands in for a system that cannot exchange two directories in one step. With EINVAL
// install_archive() goes over to its two renames, the path with the journal.
int no_exchange(const char*, const char*) {
  errno = EINVAL;
  return -1;
}

// The tree an archive unpacks to, as snapshot() shows it.
Tree unpacked(const std::string& archive) {
  // The scratch prefix goes away on return; the snapshot is a copy of names and contents and stays
  // valid.
  testing::TempDir dir{"unpacked"};
  testing::SharedPrefix scratch(dir.path());
  EXPECT_TRUE(install_archive(archive, scratch.installation));
  return snapshot(scratch.installation);
}

TEST(UpdateInstallKill, AKillAtEveryStepLeavesARunnableInstallation) {
  enum Outcome { Old, New };
  struct Case {
    InstallStep step;
    bool exchange;
    Outcome outcome;
  };
  using S = InstallStep;
  // The outcome turns once on each path: from Exchanged on with the exchange, from MoveIn on with
  // the two renames. Before that point recovery has to give back the old tree, after it the new
  // one. The Exchange step is reached on both paths, since the exchange is tried before the
  // renames replace it.
  const std::vector<Case> cases = {
      {S::Stage, true, Old},     {S::Flush, true, Old},      {S::Exchange, true, Old},
      {S::Exchanged, true, New}, {S::RemoveOld, true, New},  {S::Stage, false, Old},
      {S::Flush, false, Old},    {S::Exchange, false, Old},  {S::Journal, false, Old},
      {S::MoveAside, false, Old}, {S::MoveIn, false, New},   {S::Journaled, false, New},
      {S::RemoveOld, false, New},
  };
  const std::string archive = testing::make_tar_gz(testing::release_members("new program"));
  const Tree new_tree = unpacked(archive);
  for (const auto& c : cases) {
    const std::string name = std::to_string(static_cast<int>(c.step)) + (c.exchange ? " exchange" : " two renames");
    testing::TempDir dir{"kill"};
    testing::SharedPrefix prefix(dir.path());
    // Each case has its own prefix, so what one case leaves behind cannot help or disturb the
    // next.
    const Tree old_tree = snapshot(prefix.installation);
    const Tree others = prefix.others();
    InstallSteps steps;
    if (!c.exchange) steps.exchange = no_exchange;
    // A false answer stops the install at that step and leaves the disk as it is then, like a
    // kill. The failure expected below also proves that the step was reached at all.
    steps.reached = [&](InstallStep step) { return step != c.step; };
    EXPECT_FALSE(install_archive(archive, prefix.installation, steps)) << name;

    (void)recover_installation(prefix.installation);
    ASSERT_TRUE(stdfs::is_directory(prefix.installation)) << name;
    EXPECT_EQ(snapshot(prefix.installation), c.outcome == Old ? old_tree : new_tree) << name;
    // The exact list shows that no staging tree, old tree or journal is left beside the
    // installation.
    EXPECT_EQ(names_in(prefix.prefix / "lib"), (std::vector<std::string>{"python3", "talvane"})) << name;
    EXPECT_EQ(prefix.others(), others) << name;
  }
}

TEST(UpdateInstallKill, RecoveryLeavesForeignNamesAlone) {
  testing::TempDir dir{"kill"};
  testing::SharedPrefix prefix(dir.path());
  const stdfs::path lib = prefix.prefix / "lib";
  // Ours: two stale trees. Not ours: names that only look alike.
  for (const char* name : {".talvane.staging-0123456789ab", ".talvane.old-ba9876543210"})
    testing::write_text(lib / name / "bin/talvane", "stale");
  // Ours are a dot, the installation's name, the kind and 12 lowercase hex digits. These miss by
  // one point each: too few digits, capital letters, another name, no leading dot.
  const std::vector<std::string> foreign = {".talvane.staging-0123", ".talvane.old-0123456789AB", ".other.staging-0123456789ab",
                                            "talvane.staging-0123456789ab"};
  for (const auto& name : foreign) testing::write_text(lib / name / "keep", "keep");
  auto done = recover_installation(prefix.installation);
  // One entry for each stale tree.
  EXPECT_EQ(done.size(), 2u);
  std::vector<std::string> expected = foreign;
  expected.insert(expected.end(), {"python3", "talvane"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(lib), expected);

  // A journal that names something else is not followed.
  stdfs::rename(prefix.installation, lib / "elsewhere");
  // The installation was moved away above, so recovery finds it missing and a journal beside it.
  // The first name in the journal climbs out of lib/, so it must not be used to bring a tree back:
  // the installation stays missing.
  testing::write_text(journal_of(prefix.installation), "../../bin\n.talvane.old-0123456789ab\n");
  (void)recover_installation(prefix.installation);
  EXPECT_FALSE(stdfs::exists(prefix.installation));
  EXPECT_TRUE(stdfs::exists(prefix.prefix / "bin/other-tool"));
}

// A real install in a child process, killed with SIGKILL at a random moment
// of its run; then the next start's repair. Each round installs the other of
// two releases, so every outcome is one of the two trees.
TEST(UpdateInstallKill, RealKillsAtRandomMoments) {
  std::mt19937 random(std::random_device{}());
  std::vector<testing::TarMember> a = testing::release_members("program A");
  std::vector<testing::TarMember> b = testing::release_members("program B");
  // 40 parts of 24 KiB of random bytes hardly compress and give the install enough work for a kill
  // to land inside it. In each part the releases differ by one bit of the first byte, so a tree
  // mixed from both equals neither snapshot.
  for (int i = 0; i < 40; ++i) {
    std::string content(24 << 10, '\0');
    for (auto& ch : content) ch = static_cast<char>(random());
    a.push_back({testing::TarMember::File, "./lib/part" + std::to_string(i), content});
    content[0] ^= 1;
    b.push_back({testing::TarMember::File, "./lib/part" + std::to_string(i), content});
  }
  const std::string archives[2] = {testing::make_tar_gz(a), testing::make_tar_gz(b)};
  const Tree trees[2] = {unpacked(archives[0]), unpacked(archives[1])};

  testing::TempDir dir{"kill"};
  testing::SharedPrefix prefix(dir.path());
  ASSERT_TRUE(install_archive(archives[0], prefix.installation));
  const Tree others = prefix.others();

  auto run_child = [&](int index, bool exchange) {
    pid_t child = ::fork();
    // The child leaves through _exit, so it does not run its copies of the parent's destructors,
    // which would delete the directories the parent still uses.
    if (child == 0) {
      InstallSteps steps;
      if (!exchange) steps.exchange = no_exchange;
      ::_exit(install_archive(archives[index], prefix.installation, steps) ? 0 : 1);
    }
    return child;
  };
  // How long one install takes here, to spread the kills over it.
  auto started = std::chrono::steady_clock::now();
  // Goes from release A to release B, so `current` starts at 1 below.
  pid_t timed = run_child(1, true);
  int status = 0;
  ::waitpid(timed, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  int current = 1;

  int kills = 0, finished_first = 0, outcome_old = 0, outcome_new = 0;
  for (int round = 0; round < 40; ++round) {
    const int next = 1 - current;
    // The delay runs to 6/5 of the measured time: with 10000 us it is 0 to 12000, so some kills
    // come only after the install has ended.
    std::uniform_int_distribution<long> delay(0, span.count() * 6 / 5);
    // Even rounds use the exchange, odd rounds the two renames.
    pid_t child = run_child(next, round % 2 == 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    // A child that ended before the signal stays a zombie until waitpid, so the kill does nothing
    // to it and its normal exit is reported.
    if (WIFSIGNALED(status)) ++kills;
    else ++finished_first;
    (void)recover_installation(prefix.installation);
    ASSERT_TRUE(stdfs::is_directory(prefix.installation)) << "round " << round;
    Tree now = snapshot(prefix.installation);
    ASSERT_TRUE(now == trees[0] || now == trees[1]) << "round " << round << ": neither release";
    if (now == trees[next]) ++outcome_new;
    else ++outcome_old;
    // Follows what is on disk and not what was tried, so the next round again installs the other
    // release and old and new can be told apart.
    current = now == trees[0] ? 0 : 1;
    ASSERT_EQ(names_in(prefix.prefix / "lib"), (std::vector<std::string>{"python3", "talvane"})) << "round " << round;
    ASSERT_EQ(prefix.others(), others) << "round " << round;
  }
  std::cout << "[kills] one install: " << span.count() << " us; rounds: 40, killed during the install: " << kills
            << ", finished before the kill: " << finished_first << "; afterwards old release: " << outcome_old
            << ", new release: " << outcome_new << "\n";
  // The count goes into the test report; no number of kills is demanded, since it depends on the
  // machine's timing.
  RecordProperty("kills", kills);
}

}  // namespace
}  // namespace talvane
