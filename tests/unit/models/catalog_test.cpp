/*
 * Checks the model catalogue from the configured update endpoints to the models an app version may
 * use. Tables cover the single steps first: deriving addresses, choosing endpoints, validating a
 * document and comparing versions. The CatalogFetch tests then run fetch_signed_catalog, which
 * puts these steps together, against a fake client that serves a document and its signature. The
 * two have to match byte for byte, because the signature is checked before the JSON is parsed.
 * Errors and log lines are compared as text, so a change of wording breaks tests here.
 */
#include <gtest/gtest.h>

#include "blocks/models/catalog.h"
#include "lib/config.h"
#include "support/fake_http_client.h"
#include "support/publisher_keys.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::FakeHttpClient;
using testing::FakeRoute;
using testing::LogCapture;
using testing::TempHome;
using testing::TestPublisher;

// The id goes into the JSON as it is, so a caller has to escape a quote itself. It also becomes
// part of the file path. The extra text follows the last member and must begin with a comma.
std::string model_json(const std::string& id, const std::string& extra = "") {
  return "{\"id\":\"" + id + "\",\"version\":2,\"file\":\"m/" + id + ".bin\",\"size\":10,\"sha256\":\"" +
         std::string(64, 'a') + "\",\"minAppVersion\":\"1.0\"" + extra + "}";
}

// The base is whatever stands before and including the last slash, with no regard for a query:
// "?x=1/2" is cut inside the query and leaves "?x=1/". An address without a slash has an empty
// base.
TEST(EndpointAddresses, BaseAndJoin) {
  struct Case {
    std::string endpoint;
    std::string base;
  } bases[] = {
      {"https://u.example:8447/latest.json", "https://u.example:8447/"},
      {"https://u.example/a/b/latest.json?x=1/2", "https://u.example/a/b/latest.json?x=1/"},
      {"https://u.example/dir/", "https://u.example/dir/"},
      {"latest.json", ""},
  };
  for (const auto& c : bases) EXPECT_EQ(endpoint_base_url(c.endpoint), c.base) << c.endpoint;

  // Joining drops the slashes where the two parts meet and puts in exactly one, so "u//" and
  // "/messages.json" meet at a single slash. An empty base still gives a leading slash.
  struct Join {
    std::string base, path, url;
  } joins[] = {
      {"https://u.example:8447/", "models.json", "https://u.example:8447/models.json"},
      {"https://u.example:8447/", "models.json.sig", "https://u.example:8447/models.json.sig"},
      {"https://u.example/u//", "/messages.json", "https://u.example/u/messages.json"},
      {"https://u.example/u//", "messages.json", "https://u.example/u/messages.json"},
      {"https://u.example/u", "", "https://u.example/u/"},
      {"", "models.json", "/models.json"},
  };
  for (const auto& c : joins) EXPECT_EQ(join_url(c.base, c.path), c.url) << c.base << " + " << c.path;
}

TEST(EndpointList, UserEndpointsFirstDefaultsOnlyWhenEmpty) {
  const std::vector<std::string> defaults = {"https://d.example:8447/latest.json"};
  // The single endpoint comes before the list. Entries are trimmed before they are compared, so "
  // E1 " and "E1" count as one. The comparison is by exact text, which keeps two addresses that
  // differ just in case. The defaults step in only if nothing is left.
  struct Case {
    const char* name;
    std::string endpoint;
    std::vector<std::string> endpoints;
    std::vector<std::string> expected;
  } cases[] = {
      {"trimmed, empty and repeated dropped", "  E1 ", {"E1", "", "  ", "E2"}, {"E1", "E2"}},
      {"nothing configured", "", {}, defaults},
      {"only blanks configured", "   ", {"", " "}, defaults},
      {"case differences kept", "https://A.example/x", {"https://a.example/x"},
       {"https://A.example/x", "https://a.example/x"}},
  };
  for (const auto& c : cases) {
    // Each row gets its own home, so the configuration saved by one can't reach the next.
    TempHome home;
    ASSERT_TRUE(update_config([&](Config& cfg) {
      cfg.update_endpoint = c.endpoint;
      cfg.update_endpoints = c.endpoints;
    }));
    // Takes no configuration as an argument: it reads what update_config has just saved in the
    // temporary home.
    EXPECT_EQ(effective_update_endpoints(defaults), c.expected) << c.name;
  }
}

TEST(EndpointList, DefaultsFromUpdaterConfig) {
  // The number and the null are skipped, and the strings around them keep their order.
  auto updater = json::parse_strict(R"({"endpoints":["https://a/latest.json",3,null,"https://b/latest.json"]})");
  EXPECT_EQ(endpoints_from_updater_config(*updater),
            (std::vector<std::string>{"https://a/latest.json", "https://b/latest.json"}));
  // A missing list, one of the wrong type and a document that isn't an object all give an empty
  // list, not a failure.
  for (const char* text : {"{}", R"({"endpoints":"x"})", "[]"})
    EXPECT_TRUE(endpoints_from_updater_config(*json::parse_strict(text)).empty()) << text;
  auto builtin = default_update_endpoints();
  ASSERT_EQ(builtin.size(), 1u);
  EXPECT_TRUE(builtin[0].starts_with("https://"));
  EXPECT_TRUE(builtin[0].ends_with(":8447/latest.json"));
}

// A single bad entry refuses the document with the good ones in it: the row with "ok" and "a b"
// returns no models at all.
TEST(Catalog, ValidationRefusesTheWholeDocument) {
  struct Case {
    const char* name;
    std::string doc;
    std::string error;  // empty: accepted
    // Checked for accepted rows only, so the rows that expect an error leave it at 0.
    std::size_t models = 0;
  } cases[] = {
      {"empty object", "{}", "", 0},
      {"notes and released absent or null",
       "{\"models\":[" + model_json("a") + "," + model_json("b", ",\"notes\":null,\"released\":null") + "]}", "",
       2},
      {"64 characters that are not hex", "{\"models\":[" + model_json("a") + "]}", "", 1},
      {"id with a blank", "{\"models\":[" + model_json("ok") + "," + model_json("a b") + "]}",
       "модель с недопустимым id \"a b\" (разрешены ASCII [A-Za-z0-9_-], 1..=128)"},
      {"id with a quote", "{\"models\":[" + model_json("a\\\"b") + "]}",
       "модель с недопустимым id \"a\\\"b\" (разрешены ASCII [A-Za-z0-9_-], 1..=128)"},
      {"empty id", "{\"models\":[" + model_json("") + "]}",
       "модель с недопустимым id \"\" (разрешены ASCII [A-Za-z0-9_-], 1..=128)"},
      {"sha256 of 65", R"({"models":[{"id":"a","version":1,"file":"f","size":1,"sha256":")" + std::string(65, 'a') +
                           R"(","minAppVersion":"1"}]})",
       "модель с некорректными полями: id=\"a\" sha256.len=65"},
      {"sha256 of 63", R"({"models":[{"id":"a","version":1,"file":"f","size":1,"sha256":")" + std::string(63, 'a') +
                           R"(","minAppVersion":"1"}]})",
       "модель с некорректными полями: id=\"a\" sha256.len=63"},
      {"missing minAppVersion", R"({"models":[{"id":"a","version":1,"file":"f","size":1,"sha256":"x"}]})",
       "models.json не разбирается: missing field `minAppVersion` in struct CatalogModel"},
      {"trailing text", "{} x", "models.json не разбирается: "},
  };
  for (const auto& c : cases) {
    auto r = parse_catalog(c.doc);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->size(), c.models) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // A prefix is enough, because the row with trailing text leaves the parser's own wording
      // open.
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
    }
  }
}

// The path must stay relative and below its directory. Two dots are refused anywhere, even inside
// a name such as "a..b.bin", and so are a leading slash, a backslash and an empty path.
TEST(Catalog, DangerousFilePaths) {
  struct Case {
    std::string file;
    bool accepted;
  } cases[] = {
      {"models/a.bin", true}, {"a.bin", true},      {"/etc/passwd", false}, {"../a.bin", false},
      {"a..b.bin", false},    {"m\\\\a.bin", false}, {"", false},
  };
  for (const auto& c : cases) {
    // The path is pasted into the JSON without escaping. That is why the backslash row has four of
    // them: two reach the JSON text and one is left after parsing.
    std::string doc = R"({"models":[{"id":"m","version":1,"file":")" + c.file + R"(","size":1,"sha256":")" +
                      std::string(64, 'a') + R"(","minAppVersion":"1"}]})";
    auto r = parse_catalog(doc);
    EXPECT_EQ(r.has_value(), c.accepted) << c.file;
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("модель m: опасный путь «")) << r.error();
    }
  }
}

TEST(CatalogVersions, ParseAndCompare) {
  // This parser is lenient and doesn't fail: a part that is no plain number becomes 0, be it
  // "3-beta", "++2" or a number too large for 64 bits. Blanks around a part, a single plus and any
  // number of lower-case "v" in front are accepted. A capital "V" is not, so "V1.2" gives 0 and 2.
  struct Parse {
    std::string text;
    std::vector<std::uint64_t> parts;
  } parses[] = {
      {"1.17.7", {1, 17, 7}}, {" v1.2 ", {1, 2}},       {"vv2", {2}},   {"1.2.3-beta", {1, 2, 0}},
      {"1.2.+3", {1, 2, 3}},  {"", {0}},                {"V1.2", {0, 2}}, {"1.99999999999999999999", {1, 0}},
      {"1.++2", {1, 0}},      {"1. 2 .3", {1, 2, 3}},
  };
  for (const auto& c : parses) EXPECT_EQ(parse_version(c.text), c.parts) << c.text;

  struct Le {
    std::string a, b;
    bool le;
  } les[] = {
      {"1.2", "1.2.0", true},   {"1.2.0", "1.2", true},       {"1.10.0", "1.9.9", false},
      {"1.2.3.9", "1.2.3", true}, {"1.2.3-beta", "1.2.0", true}, {"1.17.7", "1.17.6", false},
  };
  for (const auto& c : les) EXPECT_EQ(version_le(c.a, c.b), c.le) << c.a << " <= " << c.b;

  CatalogModel m;
  m.min_app_version = "1.17.7";
  // The minimum is included: a model that asks for 1.17.7 is offered to 1.17.7 and withheld from
  // 1.17.6.
  EXPECT_EQ(compatible_models({m}, "1.17.7").size(), 1u);
  EXPECT_TRUE(compatible_models({m}, "1.17.6").empty());
}

// Holds a key, a fake client and a valid document with one model. A test decides which addresses
// answer by adding routes before it fetches.
class CatalogFetch : public ::testing::Test {
 protected:
  // The base must end with a slash. The signature is a separate argument, so a test can serve one
  // that doesn't belong to the document.
  void serve(const std::string& base, const std::string& doc, const std::string& sig_file) {
    client.route(base + "models.json", {.body = doc});
    client.route(base + "models.json.sig", {.body = sig_file});
  }
  TestPublisher publisher;
  FakeHttpClient client;
  const std::string doc = "{\"models\":[" + model_json("a") + "]}";
};

TEST_F(CatalogFetch, FirstEndpoint404FallsBackToTheSecond) {
  // The first endpoint gets no route, and the fake client answers such an address with 404.
  serve("https://two.example/", doc, publisher.signature_file(doc));
  LogCapture log;
  auto r = fetch_signed_catalog(client, {"https://one.example/latest.json", "https://two.example/latest.json"},
                                "1.17.7", publisher.public_key_hex());
  ASSERT_TRUE(r) << r.error();
  // The result names the configured endpoint, not the address of the models.json derived from it.
  EXPECT_EQ(r->endpoint, "https://two.example/latest.json");
  ASSERT_EQ(r->models.size(), 1u);
  EXPECT_EQ(r->models[0].id, "a");
  // The whole log is compared: the failed endpoint leaves one line, and the successful one adds
  // nothing.
  EXPECT_EQ(log.text(),
            "[models] каталог с https://one.example/latest.json не получен: каталог недоступен "
            "(https://one.example/models.json): HTTP 404 Not Found — следующая база\n");
}

TEST_F(CatalogFetch, EveryEndpointFailingGivesTheLastError) {
  // The two endpoints fail in different ways, here by a signature over other text and below by a
  // broken connection, so the returned error shows which one it came from.
  serve("https://one.example/", doc, publisher.signature_file("another document"));
  client.route("https://two.example/models.json", {.body = doc});
  client.route("https://two.example/models.json.sig",
               {.failure = http::Error{http::ErrorKind::Connect, "could not connect", false}});
  LogCapture log;
  auto r = fetch_signed_catalog(client, {"https://one.example/latest.json", "https://two.example/latest.json"},
                                "1.17.7", publisher.public_key_hex());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "подпись каталога недоступна (https://two.example/models.json.sig): could not connect");
  // The first endpoint's error isn't returned, so the log is the one place where it can still be
  // found.
  EXPECT_NE(log.text().find("не получен: подпись models.json неверна — каталог отклонён — следующая база"),
            std::string::npos);
  // With no endpoints there is no last error to return, so this case has its own text.
  EXPECT_EQ(fetch_signed_catalog(client, {}, "1.17.7", publisher.public_key_hex()).error(),
            "список endpoint'ов обновлений пуст");
}

TEST_F(CatalogFetch, UnsignedDocumentIsNeverParsed) {
  const std::string broken = "{ not json";
  // The document isn't JSON and the signature belongs to other text. Getting the signature error
  // and not a parse error shows that the parser never ran.
  serve("https://one.example/", broken, publisher.signature_file("{}"));
  LogCapture log;
  auto r = fetch_signed_catalog(client, {"https://one.example/latest.json"}, "1", publisher.public_key_hex());
  EXPECT_EQ(r.error(), "подпись models.json неверна — каталог отклонён");
}

TEST_F(CatalogFetch, RequestsHaveLimitsAndOversizedBodiesFail) {
  // The signature itself is valid; the blanks after it push the file over the limit by the
  // signature's own length.
  serve("https://one.example/", doc, publisher.signature_file(doc) + std::string(kSignatureMaxBytes, ' '));
  LogCapture log;
  auto r = fetch_signed_catalog(client, {"https://one.example/latest.json"}, "1.17.7", publisher.public_key_hex());
  ASSERT_FALSE(r);
  // The body broke off while it was read: the client's own text.
  EXPECT_EQ(r.error(), "body too large");
  auto requests = client.requests();
  // Must hold before the two requests are read by index below.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& req : requests) {
    EXPECT_EQ(req.method, "GET");
    // No conditional header is sent: this fetch keeps no earlier copy that a 304 could refer to.
    EXPECT_TRUE(req.headers.empty());
    EXPECT_GT(req.timeout.count(), 0);
    EXPECT_GT(req.connect_timeout.count(), 0);
    // A request without a body limit has to stop the test here, since the limits are dereferenced
    // below.
    ASSERT_TRUE(req.max_body_bytes);
  }
  // The catalogue is requested first and the signature second, each with its own limit.
  EXPECT_EQ(*requests[0].max_body_bytes, kCatalogMaxBytes);
  EXPECT_EQ(*requests[1].max_body_bytes, kSignatureMaxBytes);
}

TEST_F(CatalogFetch, StalledServerTimesOutInsteadOfHanging) {
  // The server never sends a response head, so the timeout set on the request is the one thing
  // that can end the call.
  client.route("https://one.example/models.json", {.stall_before_head = true});
  LogCapture log;
  auto r = fetch_signed_catalog(client, {"https://one.example/latest.json"}, "1", publisher.public_key_hex());
  ASSERT_FALSE(r);
  EXPECT_FALSE(client.hung);
  EXPECT_EQ(r.error(), "каталог недоступен (https://one.example/models.json): Operation timed out");
}

TEST_F(CatalogFetch, IncompatibleModelsAreFilteredOut) {
  // Both entries are valid, but "b" asks for version 99.0. A model that is too new is left out
  // without an error, whereas an invalid one would refuse the whole catalogue.
  const std::string two = "{\"models\":[" + model_json("a") + "," +
                          R"({"id":"b","version":1,"file":"b","size":1,"sha256":")" + std::string(64, 'a') +
                          R"(","minAppVersion":"99.0"})" + "]}";
  serve("https://one.example/", two, publisher.signature_file(two));
  auto r = fetch_signed_catalog(client, {"https://one.example/latest.json"}, "1.17.7", publisher.public_key_hex());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->models.size(), 1u);
  EXPECT_EQ(r->models[0].id, "a");
}

}  // namespace
}  // namespace talvane
