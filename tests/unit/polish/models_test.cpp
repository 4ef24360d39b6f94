#include "blocks/polish/polish.h"

#include <gtest/gtest.h>

#include "platform/url.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::LoopbackServer;
using testing::Reply;
using testing::TempHome;
using Models = std::vector<std::string>;

TEST(ListModels, RepliesOfTheService) {
  struct Case {
    std::string name;
    Reply reply;
    std::expected<Models, std::string> result;
  } cases[] = {
      {"ids in the service's order, odd entries skipped",
       Reply{.body = R"({"object":"list","data":[{"id":"zeta"},{"object":"model"},{"id":7},"alpha",)"
                     R"({"id":"alpha"}]})"},
       Models{"zeta", "alpha"}},
      {"no data", Reply{.body = R"({"object":"list"})"}, Models{}},
      {"data not an array", Reply{.body = R"({"data":{"id":"x"}})"}, Models{}},
      {"body not an object", Reply{.body = R"(["x"])"}, Models{}},
      {"error object", Reply{.status = 401, .body = "{\"error\": {\"message\": \"Неверный ключ\", \"code\": 401}}"},
       std::unexpected(R"(HTTP 401 Unauthorized: {"error":{"code":401,"message":"Неверный ключ"}})")},
      {"HTML error page", Reply{.status = 404, .body = "<html>Not Found</html>"},
       std::unexpected("error decoding response body")},
      {"HTML on success", Reply{.body = "<html></html>"}, std::unexpected("error decoding response body")},
      // 200 KB of nesting: refused while read, never written back into the error.
      {"100000 nested arrays in an error",
       Reply{.status = 500, .body = std::string(100000, '[') + std::string(100000, ']')},
       std::unexpected("error decoding response body")},
      {"100000 nested objects",
       Reply{.body = [] {
         std::string body;
         for (int i = 0; i < 100000; ++i) body += R"({"data":)";
         return body + "[]" + std::string(100000, '}');
       }()},
       std::unexpected("error decoding response body")},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    server.route("GET", "/v1/models", c.reply);
    EXPECT_EQ(list_llm_models(server.url("/v1"), "k"), c.result) << c.name;
  }
}

// A JSON body padded with blanks to exactly `size` bytes.
std::string padded(std::string body, std::size_t size) {
  body.resize(size, ' ');
  return body;
}

// The list is read up to its cap and no further: a larger reply ends the
// request at once, whether its length is declared or it comes chunked.
TEST(ListModels, RepliesAreReadUpToTheCap) {
  constexpr std::size_t cap = kModelListMaxBytes;
  const std::string list = R"({"data":[{"id":"m"}]})";
  struct Case {
    std::string name;
    Reply reply;
    std::expected<Models, std::string> result;
  } cases[] = {
      {"exactly the cap", Reply{.body = padded(list, cap)}, Models{"m"}},
      {"exactly the cap, chunked", Reply{.body = padded(list, cap), .chunked = true}, Models{"m"}},
      {"one byte over", Reply{.body = padded(list, cap + 1)}, std::unexpected(kModelListTooLarge)},
      {"one byte over, chunked", Reply{.body = padded(list, cap + 1), .chunked = true},
       std::unexpected(kModelListTooLarge)},
      {"an error status one byte over", Reply{.status = 500, .body = padded("{}", cap + 1)},
       std::unexpected(kModelListTooLarge)},
      // Neither waits for the rest: the server sends nothing more.
      {"declared 400 MiB", Reply{.headers = {{"Content-Length", "419430400"}}, .body = list, .body_limit = 0,
                                 .stall_after_limit = true},
       std::unexpected(kModelListTooLarge)},
      {"chunked, silent after the first byte over",
       Reply{.body = padded(list, cap + 2), .body_limit = cap + 1, .stall_after_limit = true, .chunked = true},
       std::unexpected(kModelListTooLarge)},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    server.route("GET", "/v1/models", c.reply);
    EXPECT_EQ(list_llm_models(server.url("/v1"), "k", std::chrono::seconds(20)), c.result) << c.name;
  }
}

TEST(ListModels, SendsOneGetWithTheKeyAsGiven) {
  LoopbackServer server;
  server.route("GET", "/v1/models", Reply{.body = R"({"data":[]})"});
  ASSERT_TRUE(list_llm_models(" " + server.url("/v1///") + "\n", " sk key "));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/models");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer  sk key");  // the server drops the trailing blank
  EXPECT_EQ(seen[0].body, "");
}

TEST(ListModels, FailureOfSendingNamesTheAddressAndIsNotRetried) {
  LoopbackServer server;
  server.route("GET", "/v1/models", Reply{.close_without_reply = true});
  auto result = list_llm_models(server.url("/v1"), "k");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("(" + server.url("/v1/models") + ")"), std::string::npos) << result.error();
  EXPECT_EQ(server.requests().size(), 1u);

  auto port = std::to_string(LoopbackServer::unused_port());
  auto refused = list_llm_models("http://127.0.0.1:" + port, "k");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("(http://127.0.0.1:" + port + "/models)"), std::string::npos) << refused.error();
}

TEST(ListModels, CommandFallsBackToTheStoredKey) {
  TempHome home;
  LoopbackServer server;
  server.route("GET", "/models", Reply{.body = R"({"data":[{"id":"m"}]})"});
  struct Case {
    std::string stored;
    std::optional<std::string> typed;
    std::string sent;
  } cases[] = {
      {" stored-key\n", std::nullopt, "Bearer stored-key"},
      {" stored-key\n", std::string(" \t"), "Bearer stored-key"},
      {" stored-key\n", std::string(" typed-key "), "Bearer typed-key"},
      {"", std::nullopt, "Bearer"},  // an empty key; the server drops the trailing blank
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(update_config([&](Config& config) {
      config.base_url = server.url("/");
      config.api_key = c.stored;
    }));
    auto before = server.requests().size();
    EXPECT_EQ(cmd_list_models(server.url("/"), c.typed), Models{"m"});
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().header("Authorization"), c.sent) << c.stored << "|" << c.typed.value_or("<none>");
  }
}

// The stored key belongs to the stored address: the page names any address
// it likes, and a key goes elsewhere only when the user typed it.
TEST(ListModels, TheStoredKeyGoesOnlyToTheStoredAddress) {
  TempHome home;
  LoopbackServer server;
  server.route("GET", "/v1/models", Reply{.body = R"({"data":[{"id":"m"}]})"});
  server.route("GET", "/v2/models", Reply{.status = 401, .body = R"({"error":"no key"})"});
  const std::string stored = server.url("/v1");
  const std::string host = stored.substr(0, stored.size() - 3);  // http://127.0.0.1:PORT
  ASSERT_TRUE(update_config([&](Config& config) {
    config.base_url = stored;
    config.api_key = "stored-key";
  }));
  struct Case {
    std::string address;
    std::optional<std::string> typed;
    std::optional<std::string> sent;  // none: no Authorization header
  } cases[] = {
      {stored, std::nullopt, "Bearer stored-key"},
      {" " + stored + "//\n", std::nullopt, "Bearer stored-key"},
      {"HTTP://127.0.0.1:" + host.substr(host.rfind(':') + 1) + "/v1/", std::nullopt, "Bearer stored-key"},
      {host + "/v2", std::nullopt, std::nullopt},
      {host + "/v2", std::string(" "), std::nullopt},
      {host + "/v2", std::string("typed-key"), "Bearer typed-key"},
      {host + "/v1?x=1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto before = server.requests().size();
    (void)cmd_list_models(c.address, c.typed);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 1) << c.address;
    EXPECT_EQ(seen.back().header("Authorization"), c.sent) << c.address << " | " << c.typed.value_or("<none>");
  }
  // The service's refusal reaches the page as any error does.
  auto refused = cmd_list_models(host + "/v2", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), R"(HTTP 401 Unauthorized: {"error":"no key"})");
}

TEST(ServiceEndpoint, SamePlace) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://api.example.com", "https://api.example.com/", true},
      {"https://API.Example.com/v1", "HTTPS://api.example.com/v1///", true},
      {"https://api.example.com", "https://api.example.com:443", true},
      {"http://api.example.com", "http://api.example.com:80/", true},
      {"http://api.example.com", "https://api.example.com", false},
      {"https://api.example.com", "https://api.example.com:8443", false},
      {"https://api.example.com/v1", "https://api.example.com/v2", false},
      {"https://api.example.com/v1", "https://api.example.com/V1", false},
      {"https://api.example.com", "https://api.example.com.evil.test", false},
      {"https://api.example.com", "https://user:pw@api.example.com", false},
      {"https://api.example.com/v1", "https://api.example.com/v1?to=x", false},
      {"https://api.example.com/v1", "https://api.example.com/v1#x", false},
      {"https://user:pw@api.example.com", "https://user:other@api.example.com", false},
      {"https://user@api.example.com", "https://other@api.example.com", false},
      {"imap://user;auth=plain@mail.example.com", "imap://user;auth=other@mail.example.com", false},
      // A link-local address names a host only together with its interface.
      {"http://[fe80::1%25v0]:8111/v1", "http://[fe80::1%25v0]:8111/v1/", true},
      {"http://[fe80::1%25v0]:8111/v1", "http://[FE80::1%25v0]:8111/v1", true},
      {"http://[fe80::1%25v0]:8111/v1", "http://[fe80::1%25lo]:8111/v1", false},
      {"http://[fe80::1%25v0]:8111/v1", "http://[fe80::1]:8111/v1", false},
      {"http://[fe80::1%25eth0]/v1", "http://[fe80::1%25ETH0]/v1", false},
      {"http://[fe80::1]:80/v1", "http://[fe80::1]/v1", true},
      {"http://[fe80::1]:8111/v1", "http://[fe80::2]:8111/v1", false},
      {"", "", false},
      {"not a url", "not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url::same_endpoint(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(url::same_endpoint(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
}

// The key decision itself, for addresses no loopback server can take: the
// stored key follows the stored zone id and nothing else.
TEST(ServiceEndpoint, StoredKeyOnlyForTheStoredInterface) {
  Config config = default_config();
  config.base_url = "http://[fe80::1%25v0]:8111/v1";
  config.api_key = " stored-key ";
  struct Case {
    const char* address;
    std::optional<std::string> typed;
    std::optional<std::string> key;
  } cases[] = {
      {"http://[fe80::1%25v0]:8111/v1/", std::nullopt, "stored-key"},
      {"http://[fe80::1%25lo]:8111/v1", std::nullopt, std::nullopt},
      {"http://[fe80::1]:8111/v1", std::nullopt, std::nullopt},
      {"http://[fe80::1%25lo]:8111/v1", std::string(" typed "), "typed"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_for_service(config, c.address, c.typed), c.key) << c.address;
}

}  // namespace
}  // namespace talvane
