// The inbox's rules and limits, and the three message commands over the
// real state files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "blocks/messages/commands.h"
#include "blocks/messages/feed.h"
#include "blocks/messages/inbox.h"
#include "support/feed_fixtures.h"
#include "support/publisher_keys.h"
#include "support/temp_home.h"

using namespace talvane;
using namespace talvane::testing;

namespace {

// Writes an inbox whose seen ids run from m0 to m(n-1). The extra text goes into the array as it
// is, so a caller brings its own leading comma: n = 2 with extra ,"m1" gives m0, m1, m1, the
// duplicate case below.
std::string seen_file(std::size_t n, const std::string& extra = "") {
  std::string ids;
  for (std::size_t i = 0; i < n; ++i) ids += (i ? ",\"m" : "\"m") + std::to_string(i) + "\"";
  return R"({"schema":1,"seen_ids":[)" + ids + extra + "]}";
}

// The entries get distinct ids and the same deadline, so a refusal of this file can come only from
// the number of entries.
std::string deferred_file(std::size_t n) {
  std::string list;
  for (std::size_t i = 0; i < n; ++i) list += (i ? "," : "") + std::string(R"({"id":"m)") + std::to_string(i) + R"(","until":5})";
  return R"({"schema":1,"deferred":[)" + list + "]}";
}

}  // namespace

// Both limits are inclusive: 512 seen ids and 128 deferrals load, one more refuses the file
// instead of trimming it. A bad or repeated id, or a missing or unknown field, refuses it too.
TEST(MessageInbox, ReadRulesTable) {
  struct Case {
    std::string file;
    std::string error;  // empty: read
  };
  std::vector<Case> cases = {
      {seen_file(512), ""},
      {seen_file(513), "message_inbox.json: превышены потолки seen/deferred"},
      {deferred_file(128), ""},
      {deferred_file(129), "message_inbox.json: превышены потолки seen/deferred"},
      {seen_file(2, R"(,"m1")"), "message_inbox.json: дубликат seen id \"m1\""},
      {R"({"schema":1,"deferred":[{"id":"a","until":1},{"id":"a","until":2}]})", "message_inbox.json: дубликат deferred id \"a\""},
      {R"({"schema":1,"seen_ids":["a.b"]})", "message_inbox.json: недопустимый seen id \"a.b\""},
      {R"({"schema":1,"deferred":[{"id":"","until":1}]})", "message_inbox.json: недопустимый deferred id \"\""},
      {R"({"schema":1,"deferred":[{"id":"a"}]})", "message_inbox.json повреждён: missing field `until`"},
      {R"({"schema":1,"deferred":[{"id":"a","until":1,"x":0}]})", "message_inbox.json повреждён: unknown field `x`"},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps one row's file from being read by the next.
    TempDir dir("inbox");
    write_text(dir / "message_inbox.json", c.file);
    auto r = load_inbox(dir.path());
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      // The error text can be read only from a failed result, so this must stop the test before
      // the next line.
      ASSERT_FALSE(r) << c.error;
      // Compared as a prefix, since the parser may add details such as a position after the text
      // given here.
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
  }
}

TEST(MessageInbox, SeenKeepsTheNewest512AndReportsNoChangeTwice) {
  InboxState s;
  // fmt, not string concatenation: GCC 12 at -O3 warns (-Wrestrict) about that.
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(*mark_message_seen(s, fmt::format("m{}", i)));
  // An id already in the list returns false: nothing is added, and nothing is pushed out of the
  // full list.
  EXPECT_FALSE(*mark_message_seen(s, "m5"));
  EXPECT_TRUE(*mark_message_seen(s, "new"));
  EXPECT_EQ(s.seen_ids.size(), 512u);
  // The 513th id pushes out the oldest one, m0, so m1 is now at the front.
  EXPECT_EQ(s.seen_ids.front(), "m1");
  EXPECT_EQ(mark_message_seen(s, "bad id").error(), "message_inbox: недопустимый id \"bad id\" для mark_seen");
}

TEST(MessageInbox, DeferralsReplaceExpireAndDropTheEarliest) {
  InboxState s;
  // A deferral lasts 604'800 seconds, seven days, and the call returns the moment it ends.
  EXPECT_EQ(*defer_message(s, "a", 100), 100 + 604'800);
  EXPECT_EQ(*defer_message(s, "a", 200), 200 + 604'800);
  // Deferring the same id again moved its deadline and added no second entry, which load_inbox
  // would refuse as a duplicate.
  EXPECT_EQ(s.deferred.size(), 1u);
  // Adding a week to a time five seconds below the largest value would overflow, so the deadline
  // stops at that largest value.
  EXPECT_EQ(*defer_message(s, "max", std::numeric_limits<std::int64_t>::max() - 5),
            std::numeric_limits<std::int64_t>::max());

  InboxState full;
  // fmt, not string concatenation: GCC 12 at -O3 warns (-Wrestrict) about that.
  for (int i = 0; i < 128; ++i) full.deferred.push_back({fmt::format("m{}", i), i == 7 ? 150 : 200 + i});
  full.deferred.push_back({"old", 50});  // expired: goes at the next deferral
  // The list holds 129 entries here. The expired one goes first and leaves 128; adding n makes 129
  // again, so the earliest deadline, m7, is dropped to get back to the limit.
  ASSERT_TRUE(defer_message(full, "n", 100));
  EXPECT_EQ(full.deferred.size(), 128u);
  for (auto& d : full.deferred) EXPECT_NE(d.id, "m7");
  for (auto& d : full.deferred) EXPECT_NE(d.id, "old");
  EXPECT_EQ(full.deferred.back().id, "n");
  EXPECT_EQ(defer_message(s, "", 1).error(), "message_inbox: недопустимый id \"\" для defer");
}

namespace {

// Gives the commands real state files in a temporary directory and a clock the test can move. The
// callbacks made by env() hold this object's address, so an environment must not outlive its
// fixture.
struct CommandFixture {
  TempDir dir{"messages"};
  TestPublisher key;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::int64_t now = 1'800'000'000;

  PublisherEnv env() {
    PublisherEnv e;
    e.data_dir = [this] { return std::optional(dir.path()); };
    // No endpoint is configured, so what the commands show comes from the stored feed.
    e.endpoints = [] { return std::vector<std::string>{}; };
    e.public_key_hex = key.public_key_hex();
    e.app_version = "1.17.7";
    e.events = events;
    // Reads the field at each call, so a later change to now also reaches an environment built
    // earlier.
    e.now = [this] { return now; };
    return e;
  }

  // message_feed.json as the loop would have stored it.
  void store_feed(const std::string& feed) {
    // The hash, the signature and the base64 body are made from the same bytes, and the revision
    // is fixed at 1, so callers have to pass a feed of revision 1.
    FeedState state;
    state.highest_revision = 1;
    state.highest_sha256 = crypto::sha256_hex(feed);
    state.endpoints.push_back({"http://x/messages.json", "\"e\"", key.signature_hex(feed), crypto::base64_encode(feed), now});
    ASSERT_TRUE(save_feed_state(dir.path(), state));
  }
};

std::string pending_id(const MessageSnapshot& s) { return s.pending ? s.pending->id : "null"; }

}  // namespace

TEST(MessageCommands, NoFilesShowNothingAndActionsAreStale) {
  CommandFixture f;
  EXPECT_EQ(pending_id(cmd_message_status(f.env())), "null");
  EXPECT_EQ(apply_message_action(f.env(), "a", MessageAction::Seen).error(),
            "снимок сообщения устарел (ожидался \"a\", есть None)");
  // An id with a blank gets the stale-snapshot text and not the invalid-id text: the comparison
  // with the pending message comes first.
  EXPECT_EQ(apply_message_action(f.env(), "bad id", MessageAction::Defer).error(),
            "снимок сообщения устарел (ожидался \"bad id\", есть None)");
  // A refused action leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(f.dir / "message_inbox.json"));
}

TEST(MessageCommands, SeenMovesToTheNextMessageAndEmitsTheSameSnapshot) {
  CommandFixture f;
  // The second argument is the priority, so "first" with 2 is shown ahead of "second" with 1.
  f.store_feed(feed_json(1, {message_json("first", 2), message_json("second", 1)}));
  EXPECT_EQ(pending_id(cmd_message_status(f.env())), "first");
  auto after = apply_message_action(f.env(), "first", MessageAction::Seen);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(pending_id(*after), "second");
  ASSERT_EQ(f.events->events().size(), 1u);
  EXPECT_EQ(f.events->events()[0].name, "message-feed-changed");
  // The pages get the same snapshot by event as the caller gets by return value, so the two can't
  // disagree.
  EXPECT_EQ(f.events->events()[0].payload, message_snapshot_payload(*after));
  EXPECT_EQ(load_inbox(f.dir.path())->seen_ids, std::vector<std::string>{"first"});
  // Repeating the action is refused because "second" is pending now; a late click can't mark a
  // message the user hasn't seen.
  EXPECT_EQ(apply_message_action(f.env(), "first", MessageAction::Seen).error(),
            "снимок сообщения устарел (ожидался \"first\", есть Some(\"second\"))");
}

TEST(MessageCommands, DeferHidesForAWeek) {
  CommandFixture f;
  f.store_feed(feed_json(1, {message_json("only")}));
  auto after = apply_message_action(f.env(), "only", MessageAction::Defer);
  ASSERT_TRUE(after);
  EXPECT_EQ(pending_id(*after), "null");
  EXPECT_EQ(load_inbox(f.dir.path())->deferred[0].until, f.now + 604'800);
  // The clock lands exactly on the deadline, and the message is back: a deferral hides it only
  // while the deadline is still ahead.
  f.now += 604'800;
  EXPECT_EQ(pending_id(cmd_message_status(f.env())), "only");
}

// Reading and acting treat a broken inbox differently: the status shows no message and logs the
// reason, while an action returns the error.
TEST(MessageCommands, ACorruptInboxShowsNothingAndFailsActions) {
  CommandFixture f;
  f.store_feed(feed_json(1, {message_json("only")}));
  write_text(f.dir / "message_inbox.json", "{");
  LogCapture log;
  EXPECT_EQ(pending_id(cmd_message_status(f.env())), "null");
  EXPECT_NE(log.text().find("[messages] message_inbox.json не читается (message_inbox.json повреждён: "), std::string::npos);
  auto r = apply_message_action(f.env(), "only", MessageAction::Seen);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("message_inbox.json повреждён: ")) << r.error();
  // The unreadable file stays as it was; saving a fresh inbox over it would lose the earlier seen
  // and deferred ids.
  EXPECT_EQ(read_text(f.dir / "message_inbox.json"), "{");
  EXPECT_TRUE(f.events->events().empty());
}
