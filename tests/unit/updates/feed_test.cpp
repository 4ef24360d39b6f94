// The update feed and the updater's check at its endpoints.
#include <gtest/gtest.h>

#include "platform/update_feed.h"
#include "platform/updater.h"
#include "support/loopback_server.h"

namespace talvane {
namespace {

using namespace updater;
using testing::LoopbackServer;
using testing::Reply;

TEST(UpdateVersion, StrictThreeNumbers) {
  // The whole text has to match: a prefix, a suffix, a leading zero or a fourth number gives
  // nullopt, and so does a number too large to hold, instead of a wrapped value.
  const std::vector<std::pair<std::string, std::optional<Version>>> cases = {
      {"1.18.0", Version{1, 18, 0}},
      {"0.0.0", Version{0, 0, 0}},
      {"10.200.3000", Version{10, 200, 3000}},
      {"1.18", std::nullopt},
      {"1.18.0.1", std::nullopt},
      {"v1.18.0", std::nullopt},
      {"1.18.0-beta", std::nullopt},
      {"01.18.0", std::nullopt},
      {" 1.18.0", std::nullopt},
      {"1..0", std::nullopt},
      {"1.18.99999999999999999999", std::nullopt},
  };
  for (const auto& [text, version] : cases) EXPECT_EQ(parse_version(text), version) << text;
  // Compared as numbers, 10 is above 9; compared as text, "1.17.10" would come before "1.17.9" and
  // the update would be missed.
  EXPECT_GT(*parse_version("1.17.10"), *parse_version("1.17.9"));
  EXPECT_GT(*parse_version("2.0.0"), *parse_version("1.99.99"));
}

TEST(UpdateFeed, Documents) {
  struct Case {
    const char* json;
    std::string error;  // empty: read
  };
  // Both layouts are read, the flat one and the one with a `platforms` object, and both readable
  // documents carry the same url and signature, so one pair of checks serves them. Each of the
  // others breaks one rule and has to name it exactly.
  const std::vector<Case> cases = {
      {R"({"version":"1.18.0","url":"https://h/a.tar.gz","signature":"c2ln"})", ""},
      {R"({"version":"1.18.0","notes":null,"platforms":{"linux-x86_64":{"url":"https://h/a.tar.gz","signature":"c2ln"}}})",
       ""},
      {R"({"version":"1.18.0","platforms":{"darwin-aarch64":{"url":"https://h/a","signature":"s"}}})",
       "the platform `linux-x86_64` was not found in the response `platforms` object"},
      {R"({"version":"1.18.0","url":"https://h/a.tar.gz"})", "the update feed has no `signature`"},
      {R"({"version":"1.18","url":"https://h/a","signature":"s"})",
       "the update feed's version \"1.18\" is not of the form X.Y.Z"},
      {R"({"version":1,"url":"https://h/a","signature":"s"})", "`version` of the update feed is not a string"},
      {R"({"version":"1.18.0","url":"file:///etc/passwd","signature":"s"})",
       "the update's `url` is not an http or https address"},
      {R"({"version":"1.18.0","pub_date":"yesterday","url":"https://h/a","signature":"s"})",
       "`pub_date` of the update feed is not an RFC 3339 date"},
      {R"(["1.18.0"])", "the update feed is not a JSON object"},
  };
  for (const auto& c : cases) {
    auto record = parse_feed(c.json);
    if (c.error.empty()) {
      // ASSERT and not EXPECT, since the lines below look into the record.
      ASSERT_TRUE(record.has_value()) << c.json << ": " << record.error();
      EXPECT_EQ(record->url, "https://h/a.tar.gz");
      EXPECT_EQ(record->signature, "c2ln");
    } else {
      ASSERT_FALSE(record.has_value()) << c.json;
      EXPECT_EQ(record.error(), c.error) << c.json;
    }
  }
  // A repeated key is refused as a whole, since readers could differ on which of the two versions
  // counts.
  EXPECT_FALSE(parse_feed(R"({"version":"1.18.0","version":"9.0.0","url":"https://h/a","signature":"s"})"));
}

TEST(UpdateFeed, PublicationDates) {
  // The fraction .120 is 120 ms, kept as 120000000 ns, and +03:00 is kept as 10800 s.
  auto t = parse_rfc3339("2026-03-01T18:05:07.120+03:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->nanosecond, 120000000u);
  EXPECT_EQ(t->offset_seconds, 3 * 3600);
  // In turn: a day February does not have, hour 24, no offset, no time at all, a dot without
  // digits, text after the end.
  for (const char* bad : {"2026-02-30T00:00:00Z", "2026-03-01T24:00:00Z", "2026-03-01T08:05:00", "2026-03-01",
                          "2026-03-01T08:05:00.Z", "2026-03-01T08:05:00Zjunk"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(UpdateFeed, Placeholders) {
  // {{target}} stands twice in the address and both are filled. The expected platform and
  // architecture are those of a Linux x86_64 build.
  EXPECT_EQ(fill_placeholders("https://h/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}/{{target}}", "1.17.7"),
            "https://h/linux/x86_64/1.17.7/tar.gz/linux");
}

TEST(UpdaterEndpoints, OnlySecureEndpointsAndSomeAtAll) {
  // Nothing here sends a request, so the builder does with a null client.
  UpdaterBuilder builder({}, "1.17.7", nullptr);
  auto none = builder.build();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kNoEndpointsText);
  // One http address is enough to refuse the whole list, even with an https one before it.
  auto insecure = builder.set_endpoints({"https://a/latest.json", "http://b/latest.json"});
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error(), kInsecureEndpointText);
  EXPECT_TRUE(builder.set_endpoints({"https://a/latest.json"}));
}

// Two servers stand for two endpoints, so a test can make the first fail and see whether the
// second is asked.
class UpdaterCheck : public ::testing::Test {
 protected:
  // Endpoints straight from the configuration: the loopback server speaks
  // plain HTTP.
  std::expected<std::optional<UpdateRecord>, std::string> check(std::vector<std::string> endpoints,
                                                                std::string current = "1.17.7") {
    // set_endpoints() would refuse these http addresses, as the test above shows, so they go in
    // through the configuration.
    UpdaterConfig config{std::move(endpoints), "key", true};
    auto updater = UpdaterBuilder(config, current, http::default_client()).build();
    // A failed build() comes back through the same error as a failed check(), so the caller sees
    // one result for both.
    if (!updater) return std::unexpected(updater.error());
    return updater->check();
  }
  static std::string feed(const std::string& version) {
    return R"({"version":")" + version + R"(","notes":"n","url":"https://h/a.tar.gz","signature":"c2ln"})";
  }
  LoopbackServer first, second;
};

TEST_F(UpdaterCheck, EndpointsInOrderFirstAnswerWins) {
  // A 404 counts as a failing endpoint, so the check goes on. The second server's route has the
  // placeholders already filled in, so an answer from it also proves that the address was filled
  // before the request.
  first.route("GET", "/latest.json", Reply{.status = 404});
  second.route("GET", "/linux/1.17.7/latest.json", Reply{.body = feed("1.18.0")});
  auto found = check({first.url("/latest.json"), second.url("/{{target}}/{{current_version}}/latest.json")});
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.18.0");
  EXPECT_EQ(second.requests().at(0).header("Accept"), "application/json");
}

TEST_F(UpdaterCheck, NoUpdateAnswers) {
  struct Case {
    const char* name;
    Reply reply;
  };
  // These are answers, not failures: the check ends with an empty optional. 1.9.0 is older than
  // 1.17.7 because 9 is below 17, though as text it would sort after it.
  const std::vector<Case> cases = {
      {"204", Reply{.status = 204}},
      {"same version", Reply{.body = feed("1.17.7")}},
      {"older version", Reply{.body = feed("1.9.0")}},
  };
  for (const auto& c : cases) {
    // Fresh servers for each case keep the request log of `never` empty until something asks it.
    // Any request there would mean that the check went on after a valid answer.
    LoopbackServer server, never;
    server.route("GET", "/latest.json", c.reply);
    auto found = check({server.url("/latest.json"), never.url("/latest.json")});
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    EXPECT_FALSE(found->has_value()) << c.name;
    EXPECT_TRUE(never.requests().empty()) << c.name;
  }
}

TEST_F(UpdaterCheck, EveryEndpointFailingGivesTheLastError) {
  // The two endpoints fail in different ways, one on its document and one on its status, so the
  // text shows which error was kept: the second.
  first.route("GET", "/latest.json", Reply{.body = "{not json"});
  second.route("GET", "/latest.json", Reply{.status = 500});
  auto found = check({first.url("/latest.json"), second.url("/latest.json")});
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("500 Internal Server Error"), std::string::npos) << found.error();
  // One byte more than the feed may have.
  first.route("GET", "/big.json", Reply{.body = std::string(kMaxFeedBytes + 1, ' ')});
  EXPECT_FALSE(check({first.url("/big.json")}));
}

}  // namespace
}  // namespace talvane
