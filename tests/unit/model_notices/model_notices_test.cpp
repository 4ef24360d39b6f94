// Model notices: the pending-notice rule, the check against a loopback
// publisher (conditional requests, one notification per version, events),
// and the page commands.
#include <gtest/gtest.h>

#include <memory>

#include "blocks/model_notices/model_notices.h"
#include "blocks/models/catalog.h"
#include "platform/crypto.h"
#include "support/loop_runner.h"
#include "support/publisher_keys.h"
#include "support/publisher_server.h"
#include "support/temp_home.h"

using namespace talvane;
using namespace talvane::testing;

namespace {

// A fixed time lets the tests work out deadlines exactly and step just before or onto them.
constexpr std::int64_t kNow = 1'800'000'000;

// Keeps the order of the given pairs and lets an id appear with several versions; the pending rule
// depends on both. Equal input must give equal bytes, since tests build the text again to compute
// its ETag or signature. The minimum version 1.0 keeps the entries open to app 1.17.7.
std::string catalog(const std::vector<std::pair<std::string, std::uint32_t>>& models) {
  json::Ordered list = json::Ordered::array();
  for (const auto& [id, version] : models)
    list.push_back({{"id", id},
                    {"version", version},
                    {"file", "files/" + id + ".bin"},
                    {"size", 10},
                    {"sha256", std::string(64, 'a')},
                    {"notes", nullptr},
                    {"released", nullptr},
                    {"minAppVersion", "1.0"}});
  return json::write_pretty(json::Ordered{{"models", list}});
}

// Runs the notice code against a loopback server, with real state files and recorded events and
// notifications. The callbacks from env() point into this object, so it must outlive the loops and
// environments built from it.
struct NoticeFixture {
  TempDir dir{"notices"};
  TestPublisher key;
  PublisherServer publisher;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::vector<std::string> notifications;
  std::int64_t now = kNow;

  PublisherEnv env() {
    PublisherEnv e;
    e.data_dir = [this] { return std::optional(dir.path()); };
    e.endpoints = [this] { return std::vector<std::string>{publisher.endpoint()}; };
    e.public_key_hex = key.public_key_hex();
    e.app_version = "1.17.7";
    e.http = http::default_client();
    e.events = events;
    e.now = [this] { return now; };
    e.notify = [this](const std::string& body) { notifications.push_back(body); };
    return e;
  }

  // Document and signature are replaced together, because the signature covers the exact text; a
  // new catalogue beside the old signature would be refused.
  void publish(const std::string& text) {
    publisher.put("models.json", text);
    publisher.put("models.json.sig", key.signature_file(text));
  }

  // Writes the installed models to disk, where the loop and the commands look for them. Tests that
  // call compute_model_notice directly pass a list from installed() instead.
  void install(const std::vector<std::pair<std::string, std::uint32_t>>& models) {
    Manifest m;
    for (const auto& [id, version] : models) {
      ModelEntry e;
      e.id = id;
      e.version = version;
      m.models.push_back(e);
    }
    ASSERT_TRUE(save_manifest(dir.path(), m));
  }

  // A state whose cache holds `text` for the publisher's catalogue URL.
  NoticeState cached(const std::string& text) {
    // The entry has to carry the publisher's own catalogue URL and a valid signature, since a
    // cached copy is verified again when it is used.
    NoticeState s;
    s.endpoints.push_back({publisher.url("models.json"), "\"e\"", key.signature_hex(text), crypto::base64_encode(text), now});
    return s;
  }

  std::vector<ModelEntry> installed(const std::vector<std::pair<std::string, std::uint32_t>>& models) {
    std::vector<ModelEntry> out;
    for (const auto& [id, version] : models) out.push_back(ModelEntry{id, version});
    return out;
  }
};

std::string shown(const std::optional<PendingModelNotice>& p) {
  return p ? p->id + " v" + std::to_string(p->version) : "none";
}

}  // namespace

TEST(ModelNotice, PendingRuleTable) {
  NoticeFixture f;
  auto eps = std::vector<std::string>{f.publisher.endpoint()};
  auto key = f.key.public_key_hex();
  auto state34 = f.cached(catalog({{"large", 3}, {"large", 4}}));
  auto have13 = f.installed({{"large", 1}, {"large", 3}});
  // Versions 1 and 3 are installed and the catalogue offers 3 and 4, so 4 is pending.
  EXPECT_EQ(shown(compute_model_notice(state34, eps, key, have13, "1.17.7", kNow)), "large v4");
  auto seen4 = state34;
  seen4.seen.push_back({"large", 4});
  // With 4 seen nothing is left to announce, since 3 is installed already.
  EXPECT_EQ(shown(compute_model_notice(seen4, eps, key, have13, "1.17.7", kNow)), "none");
  auto with5 = f.cached(catalog({{"large", 3}, {"large", 4}, {"large", 5}}));
  with5.seen = seen4.seen;
  // Marking 4 as seen silences that version alone; 5 is announced.
  EXPECT_EQ(shown(compute_model_notice(with5, eps, key, have13, "1.17.7", kNow)), "large v5");

  // A model of which no version is installed counts as new too.
  EXPECT_EQ(shown(compute_model_notice(f.cached(catalog({{"small", 2}})), eps, key, have13, "1.17.7", kNow)),
            "small v2");
  auto deferred = f.cached(catalog({{"large", 4}, {"large", 5}}));
  deferred.deferred.push_back({"large", 4, kNow + 1});
  // The deadline for 4 is one second ahead, so the notice passes on to 5.
  EXPECT_EQ(shown(compute_model_notice(deferred, eps, key, have13, "1.17.7", kNow)), "large v5");
  deferred.deferred[0].until_epoch = kNow;
  // Once the deadline equals the current time, 4 is open again and comes before 5, as it does in
  // the catalogue.
  EXPECT_EQ(shown(compute_model_notice(deferred, eps, key, have13, "1.17.7", kNow)), "large v4");
  // Catalogue order decides, not the alphabet: "b" is listed first and is shown first.
  EXPECT_EQ(shown(compute_model_notice(f.cached(catalog({{"b", 1}, {"a", 1}})), eps, key, {}, "1.17.7", kNow)), "b v1");
  EXPECT_EQ(shown(compute_model_notice(NoticeState{}, eps, key, {}, "1.17.7", kNow)), "none");

  TestPublisher stranger;
  // The cached text is intact, but its signature comes from another key. The entry has to be
  // ignored with a log line, so a changed state file can't bring up a notice.
  auto forged = f.cached(catalog({{"b", 1}}));
  forged.endpoints[0].sig_hex = stranger.signature_hex(catalog({{"b", 1}}));
  LogCapture log;
  EXPECT_EQ(shown(compute_model_notice(forged, eps, key, {}, "1.17.7", kNow)), "none");
  EXPECT_NE(log.text().find("[notices] кэш " + f.publisher.url("models.json") + ": подпись/размер/байты невалидны\n"),
            std::string::npos);
}

TEST(ModelNotice, TheCheckNotifiesOncePerVersionAndTellsThePagesOnChange) {
  NoticeFixture f;
  // Version 1 is both installed and offered, which leaves 3 as the one pending version.
  f.install({{"large", 1}});
  f.publish(catalog({{"large", 1}, {"large", 3}}));
  ModelNoticeLoop loop(f.env());
  loop.pass();
  ASSERT_EQ(f.notifications, std::vector<std::string>{"Доступна модель large v3. Настройки → Обновления"});
  auto events = f.events->named("model-notice-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"pending":{"id":"large","version":3}})");
  auto state = load_notice_state(f.dir.path());
  ASSERT_TRUE(state);
  // The notified version is saved to disk, and this record is what keeps a later pass from
  // announcing it again.
  EXPECT_EQ(state->notified, (std::vector<NoticeSeen>{{"large", 3}}));
  ASSERT_EQ(state->endpoints.size(), 1u);

  f.now += 600;
  loop.pass();
  auto requests = f.publisher.requests_for("models.json");
  ASSERT_EQ(requests.size(), 2u);
  // The second pass sends back the ETag of the stored catalogue, so an unchanged document need not
  // be transferred again.
  EXPECT_EQ(requests[1].header("If-None-Match"), PublisherServer::etag_of(catalog({{"large", 1}, {"large", 3}})));
  EXPECT_EQ(f.notifications.size(), 1u);
  // The pending notice didn't change, so the pages aren't told a second time.
  EXPECT_EQ(f.events->named("model-notice-changed").size(), 1u);

  f.publish(catalog({{"large", 1}, {"large", 3}, {"large", 4}}));
  // Works on the cached catalogue, which doesn't contain version 4 yet. Version 3 has to be marked
  // first: it stands earlier in the list and would otherwise stay pending in front of 4.
  auto seen = apply_model_notice_action(f.env(), "large", 3, true);
  ASSERT_TRUE(seen) << seen.error();
  loop.pass();
  EXPECT_EQ(f.notifications.back(), "Доступна модель large v4. Настройки → Обновления");
  EXPECT_EQ(f.events->named("model-notice-changed").back().payload, R"({"pending":{"id":"large","version":4}})");
}

// For each fault the fetch must fail with its own text. A good pair is published first and then
// spoiled in one place, so no other check can be the cause.
TEST(ModelNotice, FetchFaultsTable) {
  struct Case {
    const char* name;
    std::function<void(NoticeFixture&)> arrange;
    // A function and not a string, because some texts contain the server's address, known only
    // once the case's fixture exists.
    std::function<std::string(NoticeFixture&)> error;
  };
  std::vector<Case> cases = {
      {"304 without If-None-Match, twice",
       [](NoticeFixture& f) {
         // The fetch below is given no cached entry, so a 304 names a copy that doesn't exist and
         // has to end as an error.
         f.publisher.script("models.json", Reply{.status = 304});
         f.publisher.script("models.json", Reply{.status = 304});
       },
       [](NoticeFixture& f) {
         return "catalog " + f.publisher.url("models.json") + ": 304 без валидного кэша при безусловном GET";
       }},
      {"302 not followed",
       [](NoticeFixture& f) { f.publisher.script("models.json", Reply{.status = 302, .headers = {{"Location", "/x"}}}); },
       [](NoticeFixture& f) { return "catalog недоступен (" + f.publisher.url("models.json") + "): HTTP 302 Found"; }},
      {"declared length over the cap",
       [](NoticeFixture& f) { f.publisher.script("models.json", Reply{.body = std::string(65'537, ' ')}); },
       [](NoticeFixture& f) { return "catalog " + f.publisher.url("models.json") + ": Content-Length 65537 > 65536"; }},
      {"signature of 513 bytes",
       [](NoticeFixture& f) { f.publisher.script("models.json.sig", Reply{.body = std::string(513, 'a')}); },
       [](NoticeFixture&) { return std::string("подпись: больше 512 байт — отклонено до сбора"); }},
      {"wrong signature",
       [](NoticeFixture& f) { f.publisher.put("models.json.sig", std::string(128, '0')); },
       [](NoticeFixture&) { return std::string("подпись models.json неверна — каталог отклонён, кэш не тронут"); }},
  };
  for (const auto& c : cases) {
    NoticeFixture f;
    f.publish(catalog({{"large", 3}}));
    // Must follow publish(), which would otherwise overwrite the wrong signature that one of the
    // cases puts in place.
    c.arrange(f);
    auto [url, sig] = catalog_pair_urls(f.publisher.endpoint());
    auto r = fetch_catalog_pair(*http::default_client(), url, sig, nullptr, f.key.public_key_hex(), kNow, true);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error(f)) << c.name;
  }
  // The file name is cut off and the doubled slash reduced to one. The next line has no slash at
  // all, so its base is empty and just "/models.json" remains.
  EXPECT_EQ(catalog_pair_urls("https://h/u//latest.json").first, "https://h/u/models.json");
  EXPECT_EQ(catalog_pair_urls("nohost").first, "/models.json");
}

TEST(ModelNotice, CommandsActOnlyOnThePendingNotice) {
  NoticeFixture f;
  EXPECT_FALSE(cmd_model_notice_status(f.env()).pending);
  // The caller names the notice it was showing. With none pending the action is refused, so a
  // stale page can't record a version.
  EXPECT_EQ(apply_model_notice_action(f.env(), "large", 3, true).error(),
            "снимок уведомления устарел (ожидался ModelNoticePending { id: \"large\", version: 3 }, есть None)");

  ASSERT_TRUE(save_notice_state(f.dir.path(), f.cached(catalog({{"large", 3}, {"small", 1}}))));
  EXPECT_EQ(shown(cmd_model_notice_status(f.env()).pending), "large v3");
  // Ids are compared with regard to case, so "Large" doesn't match the pending "large".
  EXPECT_EQ(apply_model_notice_action(f.env(), "Large", 3, true).error(),
            "снимок уведомления устарел (ожидался ModelNoticePending { id: \"Large\", version: 3 }, есть "
            "Some(ModelNoticePending { id: \"large\", version: 3 }))");
  // The last argument tells the actions apart: true marks the notice as seen, false puts it off.
  // The result is the notice that is pending next.
  auto deferred = apply_model_notice_action(f.env(), "large", 3, false);
  ASSERT_TRUE(deferred);
  EXPECT_EQ(shown(*deferred), "small v1");
  EXPECT_EQ(f.events->named("model-notice-changed").back().payload, R"({"pending":{"id":"small","version":1}})");
  // A day later, 86'400 seconds, the first deferral has just run out. "large" is pending again and
  // can be put off a second time.
  f.now += 86'400;
  ASSERT_TRUE(apply_model_notice_action(f.env(), "large", 3, false));
  auto state = load_notice_state(f.dir.path());
  ASSERT_EQ(state->deferred.size(), 1u) << "a deferral of the same version is replaced";
  EXPECT_EQ(state->deferred[0].until_epoch, f.now + 86'400);

  write_text(f.dir / "model_notices.json", R"({"schema":2})");
  EXPECT_EQ(apply_model_notice_action(f.env(), "small", 1, true).error(),
            "model_notices.json: неизвестная схема 2 (ожидалась 1)");
  // A state file with an unknown schema is left byte for byte as it was, not replaced by a new
  // one.
  EXPECT_EQ(read_text(f.dir / "model_notices.json"), R"({"schema":2})");
}

// The wait is 600 seconds plus the random value modulo 61: 60 gives the longest wait, 660, and 61
// wraps round to 600 again.
TEST(ModelNotice, WaitBetweenPasses) {
  EXPECT_EQ(model_notice_wait(0).count(), 600);
  EXPECT_EQ(model_notice_wait(60).count(), 660);
  EXPECT_EQ(model_notice_wait(61).count(), 600);
}

TEST(ModelNotice, TheTaskWaitsAMinuteThenTenMinutesAndAJitter) {
  NoticeFixture f;
  f.publish(catalog({{"large", 3}}));
  auto waits = run_loop_for(
      [&](LoopSleeper sleep) { return model_notice_loop(ModelNoticeLoop(f.env()), sleep, [] { return 125; }); }, 3);
  // The jitter 125 leaves 3 when divided by 61, hence 603. The first wait of 60 seconds comes
  // before any pass and has no jitter.
  EXPECT_EQ(waits, (std::vector<long>{60, 603, 603}));
  // At least two passes ran between the three waits, and the later one found the same version and
  // stayed silent.
  EXPECT_EQ(f.notifications.size(), 1u);
  EXPECT_EQ(f.events->named("model-notice-changed").size(), 1u);
}
