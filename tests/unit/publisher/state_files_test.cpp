// The three state files: safe read (links, directories, FIFOs, caps, bad
// JSON, schema) and atomic write (no temporary file left, old bytes kept).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "blocks/messages/feed_state.h"
#include "blocks/messages/inbox.h"
#include "blocks/model_notices/state.h"
#include "blocks/publisher/state_files.h"
#include "support/temp_home.h"

using namespace talvane;
using talvane::testing::read_text;
using talvane::testing::TempDir;
using talvane::testing::write_text;
namespace sf = talvane::state_files;

namespace {

// Each file reduced to "read it" and "write its default state".
struct FileUnderTest {
  const char* name;
  std::function<std::string(const std::filesystem::path&)> load;  // "" or the error
  std::function<std::string(const std::filesystem::path&)> save;
};

// Accepts the results of all three loaders and savers, whose value types differ, by using only
// their truth test and error text.
template <class F>
std::string error_of(F&& result) {
  return result ? "" : result.error();
}

// The order feed, inbox, notices is part of the contract: the columns of the fault table and the
// index in the cap table refer to it.
std::vector<FileUnderTest> files() {
  return {
      {"message_feed.json", [](auto& d) { return error_of(load_feed_state(d)); },
       [](auto& d) { return error_of(save_feed_state(d, FeedState{})); }},
      {"message_inbox.json", [](auto& d) { return error_of(load_inbox(d)); },
       [](auto& d) { return error_of(save_inbox(d, InboxState{})); }},
      {"model_notices.json", [](auto& d) { return error_of(load_notice_state(d)); },
       [](auto& d) { return error_of(save_notice_state(d, NoticeState{})); }},
  };
}

// Counts direct entries whatever their names, so a leftover temporary file is noticed without
// knowing what it is called.
std::size_t entries_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// The size must be at least that of the JSON, as the subtraction is unsigned. The added spaces are
// valid JSON whitespace.
std::string padded(std::string json, std::size_t size) { return json + std::string(size - json.size(), ' '); }

}  // namespace

TEST(StateFiles, ReadFaultTable) {
  // An empty string means that the load succeeds, and any other text is the start of the expected
  // error. A missing file loads without error. The three differ on an unknown key: the inbox
  // refuses it, the feed and the notices ignore it.
  struct Row {
    const char* fault;
    std::function<void(const std::filesystem::path& path)> make;
    const char* feed;
    const char* inbox;
    const char* notices;
  };
  // The link points to a valid file, so the refusal is due to the link alone. The FIFO has no
  // writer, and a plain blocking open for reading would wait on it forever, so the loader has to
  // recognise it without such a wait.
  std::vector<Row> rows = {
      {"missing", [](auto&) {}, "", "", ""},
      {"link to a valid file",
       [](auto& p) {
         write_text(p.parent_path() / "real", R"({"schema":1})");
         std::filesystem::create_symlink(p.parent_path() / "real", p);
       },
       "message_feed.json — symlink: состояние не загружено (fail-closed)",
       "message_inbox.json — symlink: чтение отменено", "model_notices.json — symlink: чтение отменено"},
      {"directory", [](auto& p) { std::filesystem::create_directory(p); },
       "message_feed.json не читается (Is a directory", "message_inbox.json — каталог: чтение отменено",
       "model_notices.json — каталог: чтение отменено"},
      {"FIFO", [](auto& p) { ::mkfifo(p.c_str(), 0600); },
       "message_feed.json не читается (не обычный файл) — fail-closed",
       "message_inbox.json не читается: не обычный файл", "model_notices.json не читается: не обычный файл"},
      {"trailing text", [](auto& p) { write_text(p, R"({"schema":1} x)"); }, "message_feed.json битый JSON (",
       "message_inbox.json повреждён: ", "model_notices.json повреждён: "},
      {"schema 2", [](auto& p) { write_text(p, R"({"schema":2})"); },
       "message_feed.json: schema 2 не поддерживается (ожидалась 1) — fail-closed",
       "message_inbox.json: неизвестная схема 2 (ожидалась 1)", "model_notices.json: неизвестная схема 2 (ожидалась 1)"},
      {"empty object", [](auto& p) { write_text(p, "{}"); }, "message_feed.json битый JSON (",
       "message_inbox.json повреждён: ", "model_notices.json повреждён: "},
      {"unknown key", [](auto& p) { write_text(p, R"({"schema":1,"later":true})"); }, "",
       "message_inbox.json повреждён: unknown field `later`", ""},
      {"repeated key", [](auto& p) { write_text(p, R"({"schema":1,"schema":1})"); }, "message_feed.json битый JSON (",
       "message_inbox.json повреждён: ", "model_notices.json повреждён: "},
  };
  for (const auto& row : rows) {
    const char* expected[] = {row.feed, row.inbox, row.notices};
    auto all = files();
    for (std::size_t i = 0; i < all.size(); ++i) {
      // Each pair of fault and file gets its own directory, so that what one fault creates cannot
      // affect the next load.
      TempDir dir("state");
      auto path = dir / all[i].name;
      row.make(path);
      auto error = all[i].load(dir.path());
      if (std::string(expected[i]).empty()) {
        EXPECT_EQ(error, "") << row.fault << " " << all[i].name;
      } else {
        EXPECT_TRUE(error.starts_with(expected[i])) << row.fault << " " << all[i].name << ": " << error;
      }
      if (std::string(row.fault) == "missing") {
        // Loading a missing file must leave the directory empty: defaults are returned and not
        // written.
        EXPECT_EQ(entries_in(dir.path()), 0u) << "reading created something";
      }
    }
  }
}

TEST(StateFiles, CapIsReadAndCapPlusOneRefusedUnread) {
  // The caps are 2 MiB for the feed and the notices, and 256 KiB for the inbox.
  struct Cap {
    std::size_t index;
    std::size_t cap;
    const char* too_large;
  };
  for (auto c : {Cap{0, 2'097'152, "[messages] message_feed.json больше 2097152 байт — не загружено (fail-closed)"},
                 Cap{1, 262'144, "message_inbox.json больше 262144 байт — чтение отменено"},
                 Cap{2, 2'097'152, "model_notices.json больше 2097152 байт — чтение отменено"}}) {
    auto f = files()[c.index];
    TempDir dir("state");
    write_text(dir / f.name, padded(R"({"schema":1})", c.cap));
    EXPECT_EQ(f.load(dir.path()), "") << f.name;
    // One more space is the only change from the file that was just accepted, so size alone causes
    // the refusal. The whole message is compared here, including the [messages] prefix that only
    // the feed has.
    write_text(dir / f.name, padded(R"({"schema":1})", c.cap + 1));
    EXPECT_EQ(f.load(dir.path()), c.too_large);
  }
}

TEST(StateFiles, WritesAreRefusedAtALinkOrADirectory) {
  for (auto& f : files()) {
    TempDir dir("state");
    write_text(dir / "elsewhere", "keep");
    // The link leads to an existing ordinary file, so a write that followed it would replace
    // "keep", which the check below looks for.
    std::filesystem::create_symlink(dir / "elsewhere", dir / f.name);
    EXPECT_EQ(f.save(dir.path()), std::string(f.name) + " — symlink: запись отменена");
    EXPECT_EQ(read_text(dir / "elsewhere"), "keep");
    // Removes the link itself and not its target, which frees the name for the directory case.
    std::filesystem::remove(dir / f.name);
    std::filesystem::create_directory(dir / f.name);
    EXPECT_EQ(f.save(dir.path()), std::string(f.name) + " — каталог: запись отменена");
  }
}

TEST(StateFiles, AWriteCreatesAPrivateDirectoryAndRoundTrips) {
  TempDir dir("state");
  // Neither level exists yet, so the save has to create both.
  auto nested = dir / "a" / "b";
  FeedState state;
  state.highest_revision = 4;
  state.highest_sha256 = std::string(64, 'f');
  state.endpoints.push_back({"http://x/messages.json", "\"e\"", "ab", "e30=", 17});
  ASSERT_TRUE(save_feed_state(nested, state));
  struct stat st{};
  ::stat(nested.c_str(), &st);
  // The mask drops the file type bits and leaves the permissions: the owner has full access, group
  // and others none.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto back = load_feed_state(nested);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->highest_revision, 4u);
  EXPECT_EQ(back->endpoints, state.endpoints);
  // One entry means that the temporary file used for the write is gone and only the state file
  // remains.
  EXPECT_EQ(entries_in(nested), 1u);
  EXPECT_FALSE(read_text(nested / "message_feed.json").ends_with("\n"));
}

TEST(StateFiles, AnInjectedFaultLeavesNoTemporaryFileAndTheOldBytes) {
  // The first three steps concern the temporary file and share one message; a failed rename has
  // its own. In all four the target has not been replaced yet, which is why the old bytes must
  // survive.
  struct Fault {
    sf::WriteStep step;
    const char* inbox_error;
  };
  for (auto fault : {Fault{sf::WriteStep::OpenTemp, "temp-запись message_inbox: No space left on device"},
                     Fault{sf::WriteStep::WriteTemp, "temp-запись message_inbox: No space left on device"},
                     Fault{sf::WriteStep::SyncTemp, "temp-запись message_inbox: No space left on device"},
                     Fault{sf::WriteStep::Rename, "rename message_inbox: No space left on device"}}) {
    TempDir dir("state");
    write_text(dir / "message_inbox.json", R"({"schema":1,"seen_ids":["old"]})");
    // The hook runs at the steps of a write and returns an errno to make that step fail, or 0 to
    // let it go on.
    sf::set_write_fault_hook([&](sf::WriteStep step) { return step == fault.step ? ENOSPC : 0; });
    InboxState changed;
    changed.seen_ids = {"new"};
    auto r = save_inbox(dir.path(), changed);
    // Cleared before the checks, because a failed ASSERT leaves the test at once. The hook would
    // otherwise stay set for later tests while holding references to locals that are gone.
    sf::set_write_fault_hook({});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(fault.inbox_error)) << r.error();
    EXPECT_EQ(read_text(dir / "message_inbox.json"), R"({"schema":1,"seen_ids":["old"]})");
    EXPECT_EQ(entries_in(dir.path()), 1u);
  }
}

TEST(StateFiles, ATargetThatBecomesALinkBeforeTheRenameIsLeftAlone) {
  TempDir dir("state");
  write_text(dir / "victim", "keep");
  sf::set_write_fault_hook([&](sf::WriteStep step) {
    // Puts the link in place after the write has begun, when the first look at the target found
    // nothing. Returning 0 lets the step proceed, so the refusal must come from the second look
    // and not from an injected error.
    if (step == sf::WriteStep::Recheck) std::filesystem::create_symlink(dir / "victim", dir / "model_notices.json");
    return 0;
  });
  auto r = save_notice_state(dir.path(), NoticeState{});
  sf::set_write_fault_hook({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "model_notices.json сменился на symlink/каталог: запись отменена");
  EXPECT_EQ(read_text(dir / "victim"), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "model_notices.json"));
  // The two entries are the victim and the link, so the temporary file was removed on this path as
  // well.
  EXPECT_EQ(entries_in(dir.path()), 2u);
}
