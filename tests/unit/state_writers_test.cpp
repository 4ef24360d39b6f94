// Every writer of the program's own files replaces its file through a new
// temporary file of a random name: nothing planted at a predictable
// temporary name is written to or followed, whatever stands at the target
// is replaced rather than opened, and the final mode is the writer's own
// whatever the umask.
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "blocks/messages/feed_state.h"
#include "blocks/messages/inbox.h"
#include "blocks/model_notices/state.h"
#include "blocks/models/store.h"
#include "lib/config.h"
#include "platform/fs.h"
#include "platform/output_file.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::read_text;
using testing::TempHome;
using testing::write_text;

class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t mode_of(const Path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
  return st.st_mode & 07777;
}

template <class R>
std::string error_of(const R& result) {
  return result ? "" : result.error();
}

struct Writer {
  const char* name;
  std::function<Path(const Path& data)> target;
  std::function<std::string(const Path& data)> write;
  mode_t mode_umask_0;     // the final mode under umask 0
  mode_t mode_umask_0277;  // and under umask 0277
};

std::vector<Writer> writers() {
  return {
      {"config.json", [](const Path& d) { return d / "config.json"; },
       [](const Path&) {
         Config c = default_config();
         c.api_key = "sk-secret";
         return error_of(save_config(c));
       },
       0600, 0600},
      {"manifest.json", [](const Path& d) { return manifest_path(d); },
       [](const Path& d) { return error_of(save_manifest(d, Manifest{})); }, 0666, 0400},
      {"message_feed.json", [](const Path& d) { return d / "message_feed.json"; },
       [](const Path& d) { return error_of(save_feed_state(d, FeedState{})); }, 0666, 0400},
      {"message_inbox.json", [](const Path& d) { return d / "message_inbox.json"; },
       [](const Path& d) { return error_of(save_inbox(d, InboxState{})); }, 0666, 0400},
      {"model_notices.json", [](const Path& d) { return d / "model_notices.json"; },
       [](const Path& d) { return error_of(save_notice_state(d, NoticeState{})); }, 0666, 0400},
  };
}

// Files and links at the names the writers once used ("{target}.{pid}.{n}.tmp"
// with a counter from 0): none of them is written to, none followed.
TEST(StateWriters, NothingPlantedAtATemporaryNameIsWrittenThrough) {
  for (mode_t mask : {mode_t{0}, mode_t{0277}}) {
    for (const auto& w : writers()) {
      SCOPED_TRACE(std::string(w.name) + (mask ? " under umask 0277" : " under umask 0"));
      TempHome home;
      const Path data = home.data_dir();
      const Path target = w.target(data);
      ASSERT_TRUE(fs::create_dirs(target.parent_path()));
      const Path victim = home.path() / "victim";
      write_text(victim, "victim");
      std::vector<Path> files, links;
      for (int n = 0; n < 16; ++n) {
        Path planted = target;
        planted += "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp";
        if (n % 2 == 0) {
          write_text(planted, "planted");
          ASSERT_EQ(::chmod(planted.c_str(), 0644), 0);
          files.push_back(planted);
        } else {
          ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
          links.push_back(planted);
        }
      }
      {
        Umask umask(mask);
        ASSERT_EQ(w.write(data), "");
      }
      EXPECT_EQ(mode_of(target), mask ? w.mode_umask_0277 : w.mode_umask_0);
      ::chmod(target.c_str(), 0600);  // readable again under umask 0277
      EXPECT_NE(read_text(target).find('{'), std::string::npos);
      for (const auto& f : files) {
        EXPECT_EQ(read_text(f), "planted") << f;
        EXPECT_EQ(mode_of(f), 0644u) << f;
      }
      for (const auto& l : links) EXPECT_EQ(std::filesystem::read_symlink(l), victim) << l;
      EXPECT_EQ(read_text(victim), "victim");
      std::size_t temporaries = 0;
      for (const auto& e : std::filesystem::directory_iterator(target.parent_path()))
        temporaries += e.path().filename().string().ends_with(".tmp");
      EXPECT_EQ(temporaries, files.size() + links.size()) << "the writer left a temporary file";
    }
  }
}

// Whatever stands at config.json is replaced by a new 0600 file: a FIFO
// neither holds the load nor the save, a link's target stays as it was, a
// wider file does not keep its mode.
TEST(StateWriters, SettingsReplaceWhateverStandsAtTheirName) {
  struct Case {
    const char* name;
    std::function<void(const Path& config, const Path& victim)> plant;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const Path& c, const Path&) { ASSERT_EQ(::mkfifo(c.c_str(), 0666), 0); }},
      {"a link", [](const Path& c, const Path& v) { ASSERT_EQ(::symlink(v.c_str(), c.c_str()), 0); }},
      {"a dangling link",
       [](const Path& c, const Path& v) { ASSERT_EQ(::symlink((v.string() + "-none").c_str(), c.c_str()), 0); }},
      {"a world-readable file", [](const Path& c, const Path&) {
         write_text(c, "{}");
         ASSERT_EQ(::chmod(c.c_str(), 0644), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const Path config = home.data_dir() / "config.json";
    ASSERT_TRUE(fs::create_dirs(config.parent_path()));
    const Path victim = home.path() / "victim";
    write_text(victim, R"({"api_key": "victim"})");
    c.plant(config, victim);
    Umask open(0);
    auto saved = update_config([](Config& cfg) { cfg.api_key = "sk-secret"; });
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(mode_of(config), 0600u);
    EXPECT_EQ(load_config().api_key, "sk-secret");
    EXPECT_EQ(read_text(victim), R"({"api_key": "victim"})");
    EXPECT_FALSE(std::filesystem::exists(victim.string() + "-none"));
  }
}

// The one creation of a temporary file: a random name beside the target
// with the process id in it, never an entry that was there, the mode exact
// when asked for whatever the umask.
TEST(StateWriters, TemporaryFilesAreNewAndNamedForTheStartsCleanUp) {
  testing::TempDir dir("temp");
  const Path target = dir / "state.json";
  Umask open(0277);
  auto exact = fs::create_temp_beside(target, {.mode = 0600, .exact_mode = true});
  auto masked = fs::create_temp_beside(target, {.mode = 0666});
  ASSERT_TRUE(exact && masked);
  ::close(exact->fd);
  ::close(masked->fd);
  EXPECT_NE(exact->path, masked->path);
  EXPECT_EQ(exact->path.parent_path(), dir.path());
  EXPECT_EQ(mode_of(exact->path), 0600u);
  EXPECT_EQ(mode_of(masked->path), 0400u);
  for (const auto& path : {exact->path, masked->path}) {
    auto parts = fs::parse_temp_name(path.filename().string());
    ASSERT_TRUE(parts) << path;
    EXPECT_EQ(parts->target, "state.json");
    EXPECT_EQ(parts->pid, ::getpid());
  }
}

}  // namespace
}  // namespace talvane
