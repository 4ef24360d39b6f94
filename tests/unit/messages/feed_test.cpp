// The message feed loop against a loopback publisher: conditional requests,
// the cache, anti-rollback, equivocation, refetch of a bad pair, redirects,
// caps, and the `message-feed-changed` event.
#include <gtest/gtest.h>

#include <memory>

#include "blocks/messages/feed.h"
#include "support/feed_fixtures.h"
#include "support/loop_runner.h"
#include "support/publisher_keys.h"
#include "support/publisher_server.h"
#include "support/temp_home.h"

using namespace talvane;
using namespace talvane::testing;

namespace {

// A fixed clock in epoch seconds; tests move it by hand through the fixture's now.
constexpr std::int64_t kNow = 1'800'000'000;

// One publisher, one signing key and one data directory for a single test. The environment it
// hands out refers back to this object, so the fixture must outlive the loops built from it and
// must not move.
struct FeedFixture {
  TempDir dir{"feed"};
  TestPublisher key;
  PublisherServer publisher;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  // Members are initialised in declaration order, so publisher has to stay above this line for its
  // endpoint to exist.
  std::vector<std::string> endpoints{publisher.endpoint()};
  std::int64_t now = kNow;

  PublisherEnv env() {
    PublisherEnv e;
    // The callbacks read the fixture at call time, so changing now or endpoints later also affects
    // a loop that already exists.
    e.data_dir = [this] { return std::optional(dir.path()); };
    e.endpoints = [this] { return endpoints; };
    e.public_key_hex = key.public_key_hex();
    e.app_version = "1.17.7";
    e.http = http::default_client();
    e.events = events;
    e.now = [this] { return now; };
    return e;
  }

  void publish(const std::string& feed) {
    publisher.put("messages.json", feed);
    // The signature is made over the exact bytes served, so the two files must be replaced
    // together to form a valid pair.
    publisher.put("messages.json.sig", key.signature_file(feed));
  }

  std::string state_text() { return read_text(dir / "message_feed.json"); }
};

std::string one_message(std::uint64_t revision, const std::string& id = "hello") {
  return feed_json(revision, {message_json(id, 1, "Новое", "Текст")});
}

}  // namespace

TEST(MessageFeedLoop, FirstPassStoresTheFeedAndEmitsOnceThenA304ChangesNothing) {
  FeedFixture f;
  f.publish(feed_json(1, {}));
  MessageFeedLoop loop(f.env());
  ASSERT_TRUE(loop.pass());
  auto state = load_feed_state(f.dir.path());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->highest_revision, 1u);
  // The stored hash covers the feed's exact bytes, which lets a later pass tell two feeds with the
  // same revision apart.
  EXPECT_EQ(state->highest_sha256, crypto::sha256_hex(feed_json(1, {})));
  ASSERT_EQ(state->endpoints.size(), 1u);
  EXPECT_EQ(state->endpoints[0].url, f.publisher.url("messages.json"));
  EXPECT_EQ(state->endpoints[0].fetched_at_epoch, kNow);
  EXPECT_EQ(f.events->named("message-feed-changed").size(), 1u);
  // Storing the first feed raises the event even though it has no message to show.
  EXPECT_EQ(f.events->named("message-feed-changed")[0].payload, R"({"pending":null})");

  auto before = f.state_text();
  // The clock moves so that a rewritten fetch time would show up in the comparison of the state
  // text below.
  f.now += 100;
  ASSERT_TRUE(loop.pass());
  auto requests = f.publisher.requests_for("messages.json");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("If-None-Match"), PublisherServer::etag_of(feed_json(1, {})));
  EXPECT_EQ(f.publisher.requests_for("messages.json.sig").size(), 1u) << "no signature request after a 304";
  EXPECT_EQ(f.state_text(), before);
  EXPECT_EQ(f.events->named("message-feed-changed").size(), 1u);
}

TEST(MessageFeedLoop, AChangedFeedShowsItsMessage) {
  FeedFixture f;
  f.publish(feed_json(1, {}));
  MessageFeedLoop loop(f.env());
  ASSERT_TRUE(loop.pass());
  f.publish(one_message(2));
  ASSERT_TRUE(loop.pass());
  auto events = f.events->named("message-feed-changed");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload,
            R"({"pending":{"id":"hello","title":"Новое","body":"Текст","priority":1,"cta":null}})");
  EXPECT_EQ(load_feed_state(f.dir.path())->highest_revision, 2u);
}

TEST(MessageFeedLoop, RollbackAndEquivocationAreRefusedAndTheNextEndpointTried) {
  FeedFixture f;
  f.publish(one_message(5));
  // This loop is gone after one pass. The refusals below come from fresh passes, so the highest
  // revision must be carried by the state on disk.
  ASSERT_TRUE(MessageFeedLoop(f.env()).pass());
  auto stored = f.state_text();

  struct Case {
    std::string feed;
    std::string error;
  };
  // The first feed has a lower revision than the stored 5. The second has the same revision but
  // another message id, hence another hash. Both are correctly signed, so only the stored revision
  // and hash can rule them out.
  for (const auto& c : {Case{one_message(3), "messages: revision 3 < принятого 5 — анти-откат: отклонена (законный откат "
                                             "контента = новая публикация с большим revision)"},
                        Case{one_message(5, "other"), "messages: revision 5 с другим SHA256 — эквивокация издателя: "
                                                      "отклонена"}}) {
    f.publish(c.feed);
    LogCapture log;
    auto r = message_feed_pass(f.env());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_NE(log.text().find("[messages] endpoint " + f.publisher.endpoint() + " не прошёл: " + c.error + "\n"),
              std::string::npos)
        << log.text();
    // A refused feed leaves the state byte for byte as it was, so it cannot lower the recorded
    // revision.
    EXPECT_EQ(f.state_text(), stored);
  }
  // The same feed republished is accepted.
  f.publish(one_message(5));
  // An equal revision with an equal hash passes, so republishing identical content is not taken
  // for equivocation.
  EXPECT_TRUE(message_feed_pass(f.env()));
}

TEST(MessageFeedLoop, ThreeEndpointsTheSecondServesTheThirdIsNotAsked) {
  FeedFixture f;
  PublisherServer good, third;
  good.put("messages.json", one_message(1));
  good.put("messages.json.sig", f.key.signature_file(one_message(1)));
  // The fixture's own publisher was given no files and answers 404, which is logged while the pass
  // still succeeds through the second server.
  f.endpoints = {f.publisher.endpoint(), good.endpoint(), third.endpoint()};
  LogCapture log;
  ASSERT_TRUE(message_feed_pass(f.env()));
  EXPECT_NE(log.text().find("[messages] endpoint " + f.publisher.endpoint() + " не прошёл: messages недоступна (" +
                            f.publisher.url("messages.json") + "): HTTP 404 Not Found\n"),
            std::string::npos)
      << log.text();
  EXPECT_TRUE(third.server.requests().empty());
}

TEST(MessageFeedLoop, TransportFaultsTable) {
  struct Case {
    const char* name;
    std::function<void(FeedFixture&)> arrange;
    std::function<std::string(FeedFixture&)> error;
  };
  // One byte over the cap of 65536. A plain reply declares this length and is refused by its
  // header; a chunked reply declares none, so the bytes must be counted as they arrive.
  std::string big(65'537, ' ');
  std::vector<Case> cases = {
      {"304 without a cache, twice",
       [](FeedFixture& f) {
         // Two replies are needed because a 304 with nothing cached is asked for once more before
         // the pass gives up.
         f.publisher.script("messages.json", Reply{.status = 304});
         f.publisher.script("messages.json", Reply{.status = 304});
       },
       [](FeedFixture& f) { return f.publisher.url("messages.json") + ": повторный 304 без кэша"; }},
      {"302 is not followed",
       [](FeedFixture& f) {
         f.publisher.script("messages.json", Reply{.status = 302, .headers = {{"Location", "/u/elsewhere"}}});
       },
       [](FeedFixture& f) { return "messages недоступна (" + f.publisher.url("messages.json") + "): HTTP 302 Found"; }},
      {"declared length over the cap",
       [big](FeedFixture& f) { f.publisher.script("messages.json", Reply{.body = big}); },
       [](FeedFixture& f) { return "messages " + f.publisher.url("messages.json") + ": Content-Length 65537 > 65536"; }},
      {"chunked body over the cap",
       [big](FeedFixture& f) { f.publisher.script("messages.json", Reply{.body = big, .chunked = true}); },
       [](FeedFixture&) { return std::string("messages: больше 65536 байт — отклонено до сбора"); }},
      {"signature over 512 bytes",
       [](FeedFixture& f) { f.publisher.script("messages.json.sig", Reply{.body = std::string(513, 'a')}); },
       [](FeedFixture&) { return std::string("подпись: больше 512 байт — отклонено до сбора"); }},
      {"signature missing",
       [](FeedFixture& f) { f.publisher.remove("messages.json.sig"); },
       [](FeedFixture& f) { return "подпись недоступна (" + f.publisher.url("messages.json.sig") + "): HTTP 404 Not Found"; }},
  };
  for (const auto& c : cases) {
    // A new fixture for every case keeps scripted replies and stored state from leaking into the
    // next one.
    FeedFixture f;
    f.publish(one_message(1));
    // The fault is laid over a valid published pair, so the pass fails for this reason alone.
    c.arrange(f);
    auto r = message_feed_pass(f.env());
    ASSERT_FALSE(r) << c.name;
    // The expected text is built from the fixture, since the URLs differ from one server to the
    // next.
    EXPECT_EQ(r.error(), c.error(f)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(f.dir / "message_feed.json")) << c.name;
  }
}

TEST(MessageFeedLoop, ABadSignatureIsFetchedOnceMore) {
  FeedFixture f;
  f.publish(one_message(1));
  // The scripted reply answers one request, after which the valid signature is served again. At
  // 128 characters it is well under the size cap, so it fails at verification and not for its
  // length.
  f.publisher.script("messages.json.sig", Reply{.body = std::string(128, '0')});
  ASSERT_TRUE(message_feed_pass(f.env()));
  // Two requests for the feed show that the whole pair is fetched again, not only the signature;
  // the two files might otherwise come from different publications.
  EXPECT_EQ(f.publisher.requests_for("messages.json").size(), 2u);

  FeedFixture g;
  g.publish(one_message(1));
  // Here the stored file itself is replaced, so the second attempt fails as well and the error
  // carries the reason from both.
  g.publisher.put("messages.json.sig", std::string(128, '0'));
  auto r = message_feed_pass(g.env());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), g.publisher.url("messages.json") +
                           ": пара не сошлась и на повторе: messages: подпись ленты не подтверждена — отклонена; "
                           "messages: подпись ленты не подтверждена — отклонена");
}

TEST(MessageFeedLoop, AnUnsafeInboxFailsThePassBeforeAnyWrite) {
  FeedFixture f;
  f.publish(one_message(1));
  write_text(f.dir / "elsewhere.json", R"({"schema":1})");
  // The link points to an existing JSON file, so the refusal is due to the link itself and not to
  // a missing target.
  std::filesystem::create_symlink(f.dir / "elsewhere.json", f.dir / "message_inbox.json");
  MessageFeedLoop loop(f.env());
  LogCapture log;
  EXPECT_FALSE(loop.pass());
  EXPECT_FALSE(std::filesystem::exists(f.dir / "message_feed.json"));
  EXPECT_TRUE(f.events->events().empty());
  EXPECT_NE(log.text().find("[messages] фоновая загрузка ленты не удалась: message_inbox.json — symlink: чтение отменено\n"),
            std::string::npos);
}

TEST(MessageFeedLoop, TheCacheKeepsTheLastEightUrls) {
  FeedFixture f;
  std::vector<std::unique_ptr<PublisherServer>> servers;
  for (int i = 0; i < 9; ++i) {
    servers.push_back(std::make_unique<PublisherServer>());
    servers.back()->put("messages.json", one_message(1));
    servers.back()->put("messages.json.sig", f.key.signature_file(one_message(1)));
    // Each round asks only the newest server but keeps the same data directory, so the cache gains
    // one URL per pass.
    f.endpoints = {servers.back()->endpoint()};
    ASSERT_TRUE(message_feed_pass(f.env())) << i;
  }
  auto state = load_feed_state(f.dir.path());
  ASSERT_EQ(state->endpoints.size(), 8u);
  // Nine URLs were fetched and eight are kept, oldest first: servers[0] has dropped out and
  // servers[1] is now at the front.
  EXPECT_EQ(state->endpoints.front().url, servers[1]->url("messages.json"));
  EXPECT_EQ(state->endpoints.back().url, servers[8]->url("messages.json"));
}

TEST(MessageFeedLoop, WaitsBetweenPasses) {
  // The wait is 600 seconds after a failure or 86400 after a success, plus the random number
  // modulo 3601. So 3600 adds a full hour, while 3601 wraps round and adds nothing.
  EXPECT_EQ(message_feed_wait(false, 0).count(), 600);
  EXPECT_EQ(message_feed_wait(false, 3'600).count(), 4'200);
  EXPECT_EQ(message_feed_wait(true, 3'601).count(), 86'400);
  EXPECT_EQ(message_feed_wait(true, 999'999'999).count(), 86'400 + 999'999'999 % 3'601);
}

TEST(MessageFeedLoop, TheTaskWaits300SecondsThenADayAfterSuccessAndTenMinutesAfterFailure) {
  FeedFixture f;
  f.publish(feed_json(1, {}));
  // The random value 7202 is twice 3601, so it adds nothing to the day. Three waits enclose two
  // passes, and the second finds the feed unchanged, which is why only one event is expected.
  auto waits = run_loop_for(
      [&](LoopSleeper sleep) { return message_feed_loop(MessageFeedLoop(f.env()), sleep, [] { return 7'202; }); }, 3);
  EXPECT_EQ(waits, (std::vector<long>{300, 86'400, 86'400}));
  EXPECT_EQ(f.events->named("message-feed-changed").size(), 1u);

  // Nothing is published here, so the pass fails, and the wait after it is 600 + 3600 = 4200
  // seconds.
  FeedFixture broken;
  auto failing = run_loop_for(
      [&](LoopSleeper sleep) { return message_feed_loop(MessageFeedLoop(broken.env()), sleep, [] { return 3'600; }); },
      2);
  EXPECT_EQ(failing, (std::vector<long>{300, 4'200}));
}
