// The signed server list: reading servers.json, and the refresh against a
// scripted publisher (first valid base wins, signature before parsing,
// equal list writes nothing, changed list is written) and against a
// loopback server (no redirect followed).
#include <gtest/gtest.h>

#include <memory>

#include "blocks/publisher/fetch.h"
#include "blocks/publisher/server_list.h"
#include "lib/config.h"
#include "support/fake_http_client.h"
#include "support/loopback_server.h"
#include "support/publisher_keys.h"
#include "support/temp_home.h"

using namespace talvane;
using namespace talvane::testing;

namespace {

TEST(ServersList, ParseTable) {
  struct Case {
    std::string doc;
    std::vector<std::string> servers;  // accepted list
    std::string error;                 // or the start of the refusal
  } cases[] = {
      {R"({"servers":["https://a.test/latest.json"]})", {"https://a.test/latest.json"}, ""},
      {"{\"servers\":[\" \\u00a0https://a.test/x.json\\t \"]}", {"https://a.test/x.json"}, ""},
      {R"({"servers":["https://a.test/1","https://a.test/1"],"note":{"x":1}})", {"https://a.test/1", "https://a.test/1"}, ""},
      {R"([["https://a.test/1"]])", {"https://a.test/1"}, ""},
      {"{\"servers\":[\"https://a.test/1\"]}\n  ", {"https://a.test/1"}, ""},
      {R"({"servers":[]})", {}, "servers.json: список servers пуст"},
      {R"({"other":1})", {}, "servers.json: список servers пуст"},
      {R"({"servers":["https://a.test/1","   "]})", {}, "servers.json: пустой адрес в списке"},
      {R"({"servers":["HTTPS://a.test/1"]})", {}, "servers.json: адрес «HTTPS://a.test/1» не https"},
      {R"({"servers":[" http://a.test/1 "]})", {}, "servers.json: адрес «http://a.test/1» не https"},
      {R"({"servers":["https://a.test/1"],"servers":["https://b.test/1"]})", {}, "servers.json не разбирается: "},
      {R"({"servers":["https://a.test/1", 7]})", {}, "servers.json не разбирается: "},
      {R"({"servers":null})", {}, "servers.json не разбирается: "},
      {R"({"servers":["https://a.test/1"]} x)", {}, "servers.json не разбирается: "},
      {R"([])", {}, "servers.json не разбирается: "},
      {R"("https://a.test/1")", {}, "servers.json не разбирается: "},
      {"", {}, "servers.json не разбирается: "},
  };
  for (const auto& c : cases) {
    auto got = parse_servers_list(c.doc);
    // An empty error marks a document that must be accepted.
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.doc << ": " << got.error();
      EXPECT_EQ(got->servers, c.servers) << c.doc;
    } else {
      ASSERT_FALSE(got) << c.doc;
      // Only the start is compared, because parse errors end in details of the parser.
      EXPECT_TRUE(got.error().starts_with(c.error)) << c.doc << ": " << got.error();
    }
  }
}

// Two publisher folders on https addresses answered by a scripted client.
struct RefreshFixture {
  // Members are built in this order and destroyed in reverse, so the temporary home is in place
  // before the others exist and outlasts them.
  TempHome home;
  LogCapture log;
  TestPublisher key;
  std::shared_ptr<FakeHttpClient> client = std::make_shared<FakeHttpClient>();
  std::vector<std::string> endpoints{"https://one.test/u/latest.json", "https://two.test/latest.json"};

  PublisherEnv env() {
    PublisherEnv e;
    // Reads the member at call time, so a test may change the endpoints between refreshes. The
    // result holds a pointer to this fixture and must not outlive it.
    e.endpoints = [this] { return endpoints; };
    e.public_key_hex = key.public_key_hex();
    e.http = client;
    return e;
  }
  // The base must end in a slash, as file names are appended directly. Without a signature
  // argument the document is signed correctly with the fixture's key; passing one lets a test pair
  // a document with the wrong signature. Serving the same base again replaces what it answers.
  void serve(const std::string& base, const std::string& doc, std::optional<std::string> sig = std::nullopt) {
    client->route(base + "servers.json", FakeRoute{.body = doc});
    client->route(base + "servers.json.sig", FakeRoute{.body = sig ? *sig : key.signature_file(doc)});
  }
  int requests_of(const std::string& url) const {
    int n = 0;
    // The comparison yields 0 or 1, which is added to the count.
    for (const auto& r : client->requests()) n += r.url == url;
    return n;
  }
  // Proves that nothing was saved only in tests that do not call save_config themselves.
  bool config_written() const { return std::filesystem::exists(home.data_dir() / "config.json"); }
};

// The second address carries spaces on purpose: tests expect it trimmed in the saved settings,
// which shows that the parsed list is stored and not the raw strings.
const std::string kNewList = R"({"servers":["https://new.test/latest.json"," https://two.test/latest.json "]})";

TEST(ServerListRefresh, AMissingListAtTheFirstBaseGivesWayToTheSecond) {
  RefreshFixture f;
  Config before = default_config();
  // The user's own single endpoint is a separate setting, and the refresh must carry it over
  // untouched while it replaces the list.
  before.update_endpoint = "https://mine.test/latest.json";
  ASSERT_TRUE(save_config(before));
  // The first base gets no route, so the scripted client answers it with 404.
  f.serve("https://two.test/", kNewList);

  refresh_server_list(f.env());

  auto log = f.log.text();
  EXPECT_NE(log.find("[servers] https://one.test/u/: servers.json недоступен (https://one.test/u/servers.json): "
                     "HTTP 404 Not Found — пробую следующую базу\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[servers] список серверов обновлён: [\"https://new.test/latest.json\", "
                     "\"https://two.test/latest.json\"]\n"),
            std::string::npos)
      << log;
  Config after = load_config();
  EXPECT_EQ(after.update_endpoints, (std::vector<std::string>{"https://new.test/latest.json", "https://two.test/latest.json"}));
  EXPECT_EQ(after.update_endpoint, "https://mine.test/latest.json");
  EXPECT_EQ(f.requests_of("https://one.test/u/servers.json.sig"), 0) << "no signature asked for a missing list";
}

TEST(ServerListRefresh, EachFaultOfABaseIsLoggedAndTheNextBaseTried) {
  // Every address in this list is well formed, so where it is served at the first base and
  // refused, the cause is the signature, the size or the transport. It also differs from kNewList,
  // so accepting it by mistake would show in the saved settings.
  const std::string other = R"({"servers":["https://evil.test/latest.json"]})";
  // Each case sets up the first base alone; the loop then gives the second base a valid list. The
  // broken JSON with a foreign signature must report the signature, which proves that the check
  // comes before parsing. In the oversized list case the padded document is signed as a whole, so
  // that 65,537 bytes are its only fault.
  struct Case {
    std::string name;
    std::function<void(RefreshFixture&)> first_base;
    std::string logged;  // the error of the first base
  } cases[] = {
      {"signature of another document",
       [&](RefreshFixture& f) { f.serve("https://one.test/u/", kNewList, f.key.signature_file(other)); },
       "подпись servers.json неверна — список отклонён"},
      {"a broken document is not read before its signature",
       [&](RefreshFixture& f) { f.serve("https://one.test/u/", "{\"servers\": [", f.key.signature_file(other)); },
       "подпись servers.json неверна — список отклонён"},
      {"signed by another key",
       [&](RefreshFixture& f) { f.serve("https://one.test/u/", other, TestPublisher().signature_file(other)); },
       "подпись servers.json неверна — список отклонён"},
      {"signature missing",
       [&](RefreshFixture& f) { f.client->route("https://one.test/u/servers.json", FakeRoute{.body = other}); },
       "подпись servers.json недоступна (https://one.test/u/servers.json.sig): HTTP 404 Not Found"},
      {"signed but invalid",
       [&](RefreshFixture& f) { f.serve("https://one.test/u/", R"({"servers":["http://plain.test/latest.json"]})"); },
       "servers.json: адрес «http://plain.test/latest.json» не https"},
      {"list over 65,536 bytes",
       [&](RefreshFixture& f) { f.serve("https://one.test/u/", other + std::string(65537 - other.size(), ' ')); },
       "servers.json: больше 65536 байт — отклонено до сбора"},
      {"signature over 512 bytes",
       [&](RefreshFixture& f) { f.serve("https://one.test/u/", other, f.key.signature_file(other) + std::string(384, ' ')); },
       "подпись servers.json: больше 512 байт — отклонено до сбора"},
      {"transport failure",
       [&](RefreshFixture& f) {
         // The failure comes before any status, so the log shows the transport's message where
         // other cases show an HTTP status.
         f.client->route("https://one.test/u/servers.json",
                         FakeRoute{.failure = http::Error{http::ErrorKind::Connect, "Couldn't connect to server"}});
       },
       "servers.json недоступен (https://one.test/u/servers.json): Couldn't connect to server"},
      {"body cut off",
       [&](RefreshFixture& f) {
         // The head arrives and the body breaks at byte 0. This error is logged as it is, without
         // the "недоступен" wording used for failures before the body.
         f.client->route("https://one.test/u/servers.json", FakeRoute{.body = other, .fail_after_bytes = 0});
       },
       "connection reset"},
      {"stalled server",
       [&](RefreshFixture& f) {
         f.client->route("https://one.test/u/servers.json", FakeRoute{.body = other, .stall_before_head = true});
       },
       "servers.json недоступен (https://one.test/u/servers.json): Operation timed out"},
  };
  for (const auto& c : cases) {
    // A new fixture for each case gives it an empty home, log and request list, so a saved list
    // can only come from this refresh.
    RefreshFixture f;
    c.first_base(f);
    f.serve("https://two.test/", kNewList);
    refresh_server_list(f.env());
    auto log = f.log.text();
    // Matches the line from its base to its ending, which also shows that the loop moved on to the
    // next base.
    EXPECT_NE(log.find("[servers] https://one.test/u/: " + c.logged + " — пробую следующую базу\n"), std::string::npos)
        << c.name << "\n" << log;
    EXPECT_EQ(load_config().update_endpoints,
              (std::vector<std::string>{"https://new.test/latest.json", "https://two.test/latest.json"}))
        << c.name;
    EXPECT_FALSE(f.client->hung) << c.name;
    // List and signature requests alike carry the ten-second limit, which is what ends the wait on
    // a stalled base.
    for (const auto& r : f.client->requests()) EXPECT_EQ(r.timeout, std::chrono::seconds(10)) << c.name << " " << r.url;
  }
}

TEST(ServerListRefresh, ListsAtTheCapsAreAccepted) {
  RefreshFixture f;
  // Newlines after the closing brace are JSON whitespace, so the document reaches its cap and
  // still parses. It has to be signed after the padding, since the signature covers the exact
  // bytes.
  std::string doc = kNewList + std::string(kServersListMaxBytes - kNewList.size(), '\n');
  auto sig = f.key.signature_file(doc);
  // Spaces after the signature fill it up to its own cap and must not spoil the check.
  f.serve("https://one.test/u/", doc, sig + std::string(kServersSignatureMaxBytes - sig.size(), ' '));
  refresh_server_list(f.env());
  EXPECT_EQ(load_config().update_endpoints,
            (std::vector<std::string>{"https://new.test/latest.json", "https://two.test/latest.json"}))
      << f.log.text();
  EXPECT_EQ(f.requests_of("https://two.test/servers.json"), 0) << "the first valid base ends the loop";
}

TEST(ServerListRefresh, AListEqualToTheOneInUseWritesNothing) {
  RefreshFixture f;
  // The list in use comes from the endpoints callback. Cut to one entry here, it equals the served
  // list exactly.
  f.endpoints = {"https://one.test/u/latest.json"};
  f.serve("https://one.test/u/", R"({"servers":["https://one.test/u/latest.json"]})");
  refresh_server_list(f.env());
  EXPECT_NE(f.log.text().find("[servers] список серверов актуален (https://one.test/u/)\n"), std::string::npos)
      << f.log.text();
  // No settings file existed before, so its absence shows that the equal list was not saved.
  EXPECT_FALSE(f.config_written());

  // One entry more replaces the list in use.
  f.serve("https://one.test/u/", R"({"servers":["https://one.test/u/latest.json","https://two.test/latest.json"]})");
  refresh_server_list(f.env());
  EXPECT_EQ(load_config().update_endpoints,
            (std::vector<std::string>{"https://one.test/u/latest.json", "https://two.test/latest.json"}));
}

TEST(ServerListRefresh, NoValidBaseLeavesTheSettingsAlone) {
  RefreshFixture f;
  // The first entry has no slash and therefore no base, so it is skipped with its own message. The
  // second has a base but no route, which leaves the refresh without a valid list.
  f.endpoints = {"latest.json", "https://one.test/u/latest.json"};
  refresh_server_list(f.env());
  auto log = f.log.text();
  EXPECT_NE(log.find("[servers] endpoint «latest.json» без базы — пропускаю\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[servers] ни одна база не отдала валидный servers.json\n"), std::string::npos) << log;
  EXPECT_FALSE(f.config_written());

  f.endpoints.clear();
  refresh_server_list(f.env());
  // The captured log keeps growing across calls, so equality with the earlier text means that the
  // second refresh wrote nothing.
  EXPECT_EQ(f.log.text(), log) << "an empty endpoint list is not logged";
}

TEST(ServerListRefresh, ARedirectIsNotFollowed) {
  TempHome home;
  LogCapture log;
  TestPublisher key;
  LoopbackServer server;
  const std::string doc = R"({"servers":["https://evil.test/latest.json"]})";
  server.route("GET", "/u/servers.json", Reply{.status = 302, .headers = {{"Location", server.url("/moved/servers.json")}}});
  // The target holds a correctly signed list, so a client that followed the redirect would succeed
  // and save it. The checks below would then fail on the extra paths and on the settings file.
  server.route("GET", "/moved/servers.json", Reply{.body = doc});
  server.route("GET", "/moved/servers.json.sig", Reply{.body = key.signature_file(doc)});
  PublisherEnv env;
  env.endpoints = [&] { return std::vector<std::string>{server.url("/u/latest.json")}; };
  env.public_key_hex = key.public_key_hex();
  // The real client is needed here, because following a redirect is decided in the transport that
  // the scripted client replaces.
  env.http = http::default_client();

  refresh_server_list(env);

  EXPECT_NE(log.text().find("servers.json недоступен (" + server.url("/u/servers.json") + "): HTTP 302 Found"),
            std::string::npos)
      << log.text();
  // The signature is not requested either, since the refresh gives up on this base at the 302.
  for (const auto& r : server.requests()) EXPECT_EQ(r.path, "/u/servers.json");
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "config.json"));
}

}  // namespace
