// The settings and registry files survive a writer killed at any moment, and
// the temporary files a killed writer leaves are removed at the next start.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "blocks/models/store.h"
#include "lib/config.h"
#include "lib/startup.h"
#include "platform/fs.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::TempHome;
using testing::write_text;

// With the error code, a directory that cannot be opened gives an empty list instead of an
// exception. Directory order is unspecified, hence the sort before any comparison.
std::vector<std::string> names_in(const Path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The id of a process that has ended (a child that exited at once).
pid_t gone_process() {
  // If the fork fails, -1 is returned, and the callers stop on it through their check that the id
  // is above 0.
  pid_t child = ::fork();
  // _exit skips the exit handlers and the stdio buffers that the child copied from the test
  // process, which would otherwise run or be written twice.
  if (child == 0) ::_exit(0);
  // Until it is waited for, an ended child keeps its id as a zombie, and asking the system about
  // that id would still find a process.
  if (child > 0) ::waitpid(child, nullptr, 0);
  return child;
}

TEST(TempNames, OnlyTheWritersOwnPattern) {
  struct Case {
    std::string name;
    std::optional<std::string> target;
    pid_t pid = 0;
  };
  // A name is read from its right end: .tmp, a counter or 16 hex digits, the pid, and all the rest
  // as target, so config.json.bad.17.305.tmp belongs to config.json.bad. A pid must be a positive
  // number without sign or leading zero that fits its type, and the target may not be empty.
  std::vector<Case> cases{
      {"config.json.4242.0.tmp", "config.json", 4242},
      {"config.json.bad.17.305.tmp", "config.json.bad", 17},
      {"ggml-large-v3-turbo.bin.99.3.tmp", "ggml-large-v3-turbo.bin", 99},
      {"config.json.tmp", std::nullopt},
      {"config.json.42.tmp", std::nullopt},
      {"config.json.x.1.tmp", std::nullopt},
      {"config.json.-4.1.tmp", std::nullopt},
      {"config.json.0.1.tmp", std::nullopt},
      {"config.json.04.1.tmp", std::nullopt},
      {"config.json.4.1.tmp.old", std::nullopt},
      {".4.1.tmp", std::nullopt},
      {"config.json.99999999999999999999.1.tmp", std::nullopt},
      // The current naming: 16 random lower-case hex digits after the pid.
      {"config.json.4242.0123456789abcdef.tmp", "config.json", 4242},
      {"message_inbox.json.7.ffffffffffffffff.tmp", "message_inbox.json", 7},
      {"config.json.4242.0123456789ABCDEF.tmp", std::nullopt},
      {"config.json.4242.0123456789abcde.tmp", std::nullopt},
      {"config.json.4242.0123456789abcdef0.tmp", std::nullopt},
      {"config.json.4242.0123456789abcdeg.tmp", std::nullopt},
      {"config.json.0123456789abcdef.tmp", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = fs::parse_temp_name(c.name);
    ASSERT_EQ(parts.has_value(), c.target.has_value());
    // Rejected names end here, as there are no parts to look into.
    if (!parts) continue;
    EXPECT_EQ(parts->target, *c.target);
    EXPECT_EQ(parts->pid, c.pid);
  }
  EXPECT_TRUE(fs::process_running(::getpid()));
  // Process 1 exists but usually belongs to another user; lacking the right to signal it must
  // still count as running, or a live writer's file could be deleted.
  EXPECT_TRUE(fs::process_running(1));
}

// Only the program's own temporary names, only of writers that are gone.
TEST(TempNames, StartRemovesOnlyDeadWritersOwnFiles) {
  TempHome home;
  Path data = home.data_dir();
  Path models = models_dir(data);
  ASSERT_TRUE(fs::create_dirs(models));
  const pid_t dead = gone_process();
  ASSERT_GT(dead, 0);
  // The test's own id stands for a live writer, since it cannot end before the check does.
  pid_t alive = ::getpid();
  // Builds the counter naming, for example config.json.4242.0.tmp for pid 4242.
  auto temp = [](const std::string& target, pid_t pid) { return target + "." + std::to_string(pid) + ".0.tmp"; };
  for (const auto& name : {temp("config.json", dead), temp("config.json.bad", dead), temp("vad.bin", dead),
                           temp("config.json", alive), temp("notes.txt", dead), std::string("config.json"),
                           std::string("other.7.1.tmp")})
    write_text(data / name, "x");
  for (const auto& name : {temp("manifest.json", dead), temp("manifest.json.bad", dead),
                           temp("ggml-large-v3-turbo.bin", dead), temp("manifest.json", alive),
                           temp("config.json", dead), std::string("m-v2.bin.part"), std::string("m-v2.bin")})
    write_text(models / name, "x");
  // Both names below match a dead writer's pattern, but a directory and a symbolic link are not
  // regular files, so the clean-up has to leave them.
  std::filesystem::create_directory(models / temp("dir.bin", dead));
  std::filesystem::create_symlink("/etc/hostname", models / temp("link.bin", dead));

  auto removed = remove_stale_temp_files(data);
  // Three files go from each directory: config.json, config.json.bad and vad.bin temporaries from
  // the data directory, and the two manifest ones and the ggml model from the models directory.
  EXPECT_EQ(removed.size(), 6u);
  auto expected_data = std::vector<std::string>{"config.json", temp("config.json", alive), temp("notes.txt", dead),
                                                "models", "other.7.1.tmp"};
  std::sort(expected_data.begin(), expected_data.end());
  EXPECT_EQ(names_in(data), expected_data);
  // The dead writer's config.json temporary stays here because that target belongs to the data
  // directory; a name is judged together with its place.
  auto expected_models = std::vector<std::string>{temp("config.json", dead), temp("dir.bin", dead),
                                                  temp("link.bin", dead),    temp("manifest.json", alive),
                                                  "m-v2.bin",                "m-v2.bin.part"};
  std::sort(expected_models.begin(), expected_models.end());
  EXPECT_EQ(names_in(models), expected_models);
}

// Both namings, and the temporary files of every writer of the directory:
// the state files and the download sidecars too.
TEST(TempNames, StartRemovesDeadWritersFilesOfEitherNaming) {
  TempHome home;
  Path data = home.data_dir();
  Path models = models_dir(data);
  ASSERT_TRUE(fs::create_dirs(models));
  const pid_t dead = gone_process();
  ASSERT_GT(dead, 0);
  const std::string pid = std::to_string(dead);
  const std::string alive = std::to_string(::getpid());
  // The files marked false each miss one condition: the writer still runs, the target is not the
  // program's, or the target belongs to the other directory.
  struct Case {
    Path file;
    bool removed;
  } cases[] = {
      {data / ("config.json." + pid + ".0123456789abcdef.tmp"), true},
      {data / ("message_feed.json." + pid + ".5ab1c2d3e4f50617.tmp"), true},
      {data / ("message_feed.json." + pid + ".123456789.tmp"), true},
      {data / ("message_inbox.json." + pid + ".0000000000000000.tmp"), true},
      {data / ("model_notices.json." + pid + ".fedcba9876543210.tmp"), true},
      {models / ("m-v1.bin.part.meta." + pid + ".0123456789abcdef.tmp"), true},
      {models / ("manifest.json." + pid + ".0123456789abcdef.tmp"), true},
      {data / ("config.json." + alive + ".0123456789abcdef.tmp"), false},
      {data / ("notes.txt." + pid + ".0123456789abcdef.tmp"), false},
      {models / ("message_feed.json." + pid + ".0123456789abcdef.tmp"), false},
  };
  for (const auto& c : cases) write_text(c.file, "x");
  remove_stale_temp_files(data);
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(c.file), !c.removed) << c.file;
}

// One writer process: changes the settings and registers models, for ever.
[[noreturn]] void write_state_files_forever(const Path& data) {
  // The loop has no exit, so the process ends when the parent kills it. The results are dropped,
  // because the parent judges the files and not the calls.
  for (std::uint64_t i = 0;; ++i) {
    (void)update_config([&](Config& c) {
      c.api_key = "sk-" + std::to_string(i);
      // The value switches between 16 and 5 characters, so the file changes length each round;
      // overwriting it in place could leave a tail of the longer text.
      c.hotkey = i % 2 ? "Alt+D" : "Ctrl+Shift+Space";
    });
    // fmt, not "m" + std::to_string(...): GCC 12 at -O3 warns (-Wrestrict) about that.
    (void)register_downloaded_model(data, fmt::format("m{}", i % 4), 1 + static_cast<std::uint32_t>(i % 3),
                                    "m.bin", std::string(64, 'a'), i);
  }
}

// Totals over the rounds. The corrupt total counts rounds, so a round with both files damaged adds
// 1, and the number left before clean-up is printed but not asserted, as a kill may fall between
// two writes.
struct CrashCounts {
  int kills = 0;
  int corrupt = 0;
  int left_before_cleanup = 0;
  int left_after_cleanup = 0;
};

// Kills a writer at random moments; after each kill both files must read
// whole through the program's readers and no temporary file may survive
// the start's clean-up.
TEST(StateFiles, SurviveWritersKilledAtRandomMoments) {
  int kills = 300;
  // The variable replaces the default of 300 rounds, for a longer or quicker run.
  if (const char* n = std::getenv("TALVANE_CRASH_KILLS")) kills = std::atoi(n);
  TempHome home;
  Path data = home.data_dir();
  // Both files exist before the first fork, so a child killed before its first write still leaves
  // something that must read well.
  ASSERT_TRUE(update_config([](Config& c) { c.api_key = "sk-seed"; }));
  ASSERT_TRUE(register_downloaded_model(data, "seed", 1, "seed.bin", std::string(64, 'a'), 1));

  // The fixed seed repeats the same delays of 0 to 20 ms, though where a kill lands in the
  // writer's work still depends on scheduling.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  CrashCounts counts;
  for (int k = 0; k < kills; ++k) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child stays inside this call until it is killed, so it does not reach the checks or fork
    // children of its own.
    if (child == 0) write_state_files_forever(data);
    // SIGKILL cannot be caught, so the writer gets no chance to tidy up. The wait after it reaps
    // the child; until then its id would still exist and its temporary files could look like a
    // live writer's.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ++counts.kills;

    // The bytes go straight to parse_config, because load_config would hide a damaged file behind
    // the defaults. The mask 07777 also covers the set-id and sticky bits, so the mode must be
    // exactly 0600.
    bool config_ok = false;
    if (auto bytes = fs::read_file(data / "config.json")) {
      auto config = parse_config(*bytes);
      struct stat st{};
      config_ok = config && config->api_key.starts_with("sk-") && ::stat((data / "config.json").c_str(), &st) == 0 &&
                  (st.st_mode & 07777) == 0600;
    }
    bool manifest_ok = false;
    if (auto bytes = fs::read_file(manifest_path(data))) {
      auto value = json::parse_strict(*bytes);
      Manifest manifest;
      // An empty model list is a failure as well, because the seed was registered before the first
      // kill.
      manifest_ok = value && read(*value, manifest) && !manifest.models.empty();
    }
    // A .bad copy means that some writer found a file it could not read, so the round counts as
    // corrupt even when the files read well now.
    bool bad_kept = std::filesystem::exists(data / "config.json.bad") ||
                    std::filesystem::exists(models_dir(data) / "manifest.json.bad");
    if (!config_ok || !manifest_ok || bad_kept) ++counts.corrupt;

    auto temps = [&] {
      int n = 0;
      for (const auto& dir : {data, models_dir(data)})
        for (const auto& name : names_in(dir)) n += name.ends_with(".tmp");
      // Each name ending in .tmp added 1, whoever its writer was; the test's own seeding calls
      // have returned by now.
      return n;
    };
    counts.left_before_cleanup += temps();
    remove_stale_temp_files(data);
    counts.left_after_cleanup += temps();
  }
  // The third number shows whether the kills hit writers in the middle of their work; at 0 the
  // clean-up had nothing to prove.
  std::printf("kills %d, corrupt %d, temporary files left by the kills %d, left after clean-up %d\n", counts.kills,
              counts.corrupt, counts.left_before_cleanup, counts.left_after_cleanup);
  EXPECT_EQ(counts.corrupt, 0);
  EXPECT_EQ(counts.left_after_cleanup, 0);
}

}  // namespace
}  // namespace talvane
