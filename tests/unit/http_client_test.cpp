#include "platform/http.h"

#include <atomic>

#include <gtest/gtest.h>

#include "support/loopback_server.h"

namespace talvane::http {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::Reply;

Request get(const LoopbackServer& server, std::string_view path) {
  Request request;
  request.url = server.url(path);
  request.timeout = 5s;
  return request;
}

TEST(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
  LoopbackServer server;
  server.route("POST", "/v1/chat", Reply{.status = 200, .body = "ok"});
  Request request = get(server, "/v1/chat?x=1");
  request.method = "POST";
  request.headers = {{"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"}};
  // Larger than the size at which libcurl would otherwise wait for "100 Continue".
  request.body = std::string(4000, 'a') + std::string("\x00\xD0\x81", 3) + "end";
  auto response = default_client()->send(request);
  ASSERT_TRUE(response) << response.error().describe();
  EXPECT_EQ(response->body, "ok");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/chat?x=1");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer sk-test");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
  EXPECT_EQ(seen[0].body, request.body);
}

TEST(HttpClient, ConditionalAndRangeHeadersReachTheServer) {
  LoopbackServer server;
  server.route("GET", "/models.json", Reply{.body = "0123456789", .honour_range = true});
  Request request = get(server, "/models.json");
  request.headers = {{"If-None-Match", "\"v1\""}, {"Range", "bytes=4-"}};
  auto response = default_client()->send(request);
  ASSERT_TRUE(response) << response.error().describe();
  EXPECT_EQ(response->status, 206);
  EXPECT_EQ(response->body, "456789");
  EXPECT_EQ(response->header("content-range"), "bytes 4-9/10");
  EXPECT_EQ(server.requests().at(0).header("If-None-Match"), "\"v1\"");
}

TEST(HttpClient, ReadsStatusEtagAndDeclaredLength) {
  LoopbackServer server;
  server.route("GET", "/feed", Reply{.status = 200, .headers = {{"ETag", "\"abc\""}, {"X-Extra", "  padded  "}},
                                     .body = "hello"});
  auto response = default_client()->send(get(server, "/feed"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_text(), "200 OK");
  EXPECT_EQ(response->etag, "\"abc\"");
  EXPECT_EQ(response->content_length, 5u);
  EXPECT_EQ(response->header("x-extra"), "padded");
  EXPECT_EQ(response->header("missing"), std::nullopt);
}

TEST(HttpClient, StatusTexts) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {200, "200 OK"},
      {304, "304 Not Modified"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {416, "416 Range Not Satisfiable"},
      {500, "500 Internal Server Error"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    Response response;
    response.status = c.status;
    EXPECT_EQ(response.status_text(), c.text);
  }
}

TEST(HttpClient, RedirectIsReturnedNotFollowed) {
  LoopbackServer server;
  server.route("GET", "/old", Reply{.status = 302, .headers = {{"Location", "/new"}}, .body = "moved"});
  server.route("GET", "/new", Reply{.body = "new"});
  auto response = default_client()->send(get(server, "/old"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->body, "moved");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, FailuresAreClassified) {
  LoopbackServer server;
  server.route("GET", "/silent", Reply{.head_delay = Reply::forever});
  server.route("GET", "/stall", Reply{.body = std::string(100, 'x'), .body_limit = 10, .stall_after_limit = true});
  server.route("GET", "/cut", Reply{.status = 500, .body = std::string(100, 'x'), .body_limit = 10});
  server.route("GET", "/hangup", Reply{.close_without_reply = true});
  const std::string refused = "http://127.0.0.1:" + std::to_string(LoopbackServer::unused_port()) + "/x";

  struct Case {
    std::string url;
    std::chrono::milliseconds timeout;
    ErrorKind kind;
    bool head_received;
    int status;
  } cases[] = {
      {server.url("/silent"), 300ms, ErrorKind::Timeout, false, 0},
      {server.url("/stall"), 300ms, ErrorKind::Timeout, true, 200},
      {server.url("/cut"), 5s, ErrorKind::Other, true, 500},
      {server.url("/hangup"), 5s, ErrorKind::Other, false, 0},
      {refused, 5s, ErrorKind::Connect, false, 0},
      {"file:///etc/passwd", 5s, ErrorKind::Other, false, 0},
      {"not a url", 5s, ErrorKind::Other, false, 0},
  };
  for (const auto& c : cases) {
    Request request;
    request.url = c.url;
    request.timeout = c.timeout;
    auto response = default_client()->send(request);
    ASSERT_FALSE(response) << c.url;
    EXPECT_EQ(response.error().kind, c.kind) << c.url << ": " << response.error().message;
    EXPECT_EQ(response.error().head_received, c.head_received) << c.url;
    EXPECT_EQ(response.error().status, c.status) << c.url;
    EXPECT_FALSE(response.error().message.empty()) << c.url;
  }
}

TEST(HttpClient, PeerThatDoesNotSpeakTlsIsATlsFailure) {
  LoopbackServer server;
  server.speak_first("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  Request request;
  request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  request.timeout = 5s;
  auto response = default_client()->send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::Tls) << response.error().describe();
  EXPECT_FALSE(response.error().head_received);
}

TEST(HttpClient, ErrorLineNamesTheAddressWithoutCredentials) {
  auto port = std::to_string(LoopbackServer::unused_port());
  Request request;
  request.url = "http://user:secret@127.0.0.1:" + port + "/models";
  auto response = default_client()->send(request);
  ASSERT_FALSE(response);
  std::string line = response.error().describe();
  EXPECT_NE(line.find("(http://127.0.0.1:" + port + "/models)"), std::string::npos) << line;
  EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(HttpClient, BodyCapRefusesWithoutReadingTheRest) {
  LoopbackServer server;
  // Declared too long: refused at the head, before any body byte.
  server.route("GET", "/declared", Reply{.body = std::string(1000, 'd'), .body_limit = 0, .stall_after_limit = true});
  // No declared length: refused once the bytes pass the cap.
  server.route("GET", "/chunked",
               Reply{.body = std::string(1000, 'c'), .chunk_bytes = 100, .chunked = true});
  server.route("GET", "/exact", Reply{.body = std::string(100, 'e')});
  for (const char* path : {"/declared", "/chunked"}) {
    Request request = get(server, path);
    request.max_body_bytes = 100;
    auto response = default_client()->send(request);
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error().kind, ErrorKind::TooLarge) << path;
    EXPECT_TRUE(response.error().head_received) << path;
  }
  Request exact = get(server, "/exact");
  exact.max_body_bytes = 100;
  auto response = default_client()->send(exact);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body.size(), 100u);
}

TEST(HttpClient, StreamsChunksAfterTheHead) {
  LoopbackServer server;
  std::string body;
  for (int i = 0; i < 50; ++i) body += std::to_string(i) + ",";
  server.route("GET", "/model.bin", Reply{.headers = {{"ETag", "\"m\""}}, .body = body, .chunk_bytes = 16,
                                          .chunk_interval = 2ms});
  std::string received;
  int heads = 0;
  StreamHandlers handlers{
      .on_head = [&](const Response& head) {
        ++heads;
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.etag, "\"m\"");
        EXPECT_EQ(head.content_length, body.size());
        EXPECT_TRUE(received.empty());
        return true;
      },
      .on_chunk = [&](std::string_view chunk) {
        received.append(chunk);
        return true;
      },
  };
  auto response = default_client()->stream(get(server, "/model.bin"), handlers);
  ASSERT_TRUE(response) << response.error().describe();
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(received, body);
  EXPECT_TRUE(response->body.empty());
}

TEST(HttpClient, StreamCallbacksCanStopTheTransfer) {
  LoopbackServer server;
  server.route("GET", "/big", Reply{.body = std::string(4096, 'b'), .chunk_bytes = 512, .chunk_interval = 2ms});
  int chunks = 0;
  StreamHandlers stop_at_first{.on_chunk = [&](std::string_view) { return ++chunks < 1; }};
  auto stopped = default_client()->stream(get(server, "/big"), stop_at_first);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(chunks, 1);

  int bytes = 0;
  StreamHandlers refuse_head{.on_head = [](const Response&) { return false; },
                             .on_chunk = [&](std::string_view chunk) {
                               bytes += static_cast<int>(chunk.size());
                               return true;
                             }};
  auto refused = default_client()->stream(get(server, "/big"), refuse_head);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Cancelled);
  EXPECT_TRUE(refused.error().head_received);
  EXPECT_EQ(bytes, 0);
}

TEST(HttpClient, SlowTransferHitsTheLowSpeedLimit) {
  LoopbackServer server;
  server.route("GET", "/trickle", Reply{.body = std::string(100, 't'), .chunk_bytes = 1, .chunk_interval = 200ms});
  Request request = get(server, "/trickle");
  request.low_speed_bytes = 1000;
  request.low_speed_time = 1s;
  auto response = default_client()->send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::Timeout);
}

TEST(HttpClient, StopRequestBreaksAStalledStream) {
  LoopbackServer server;
  server.route("GET", "/stall", Reply{.body = std::string(100, 'x'), .body_limit = 10, .stall_after_limit = true});
  Request request = get(server, "/stall");
  request.timeout = 0ms;  // nothing but the stop request ends this transfer
  std::atomic<bool> stop{false};
  std::string received;
  StreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view chunk) {
    received.append(chunk);
    stop = true;  // as a user's cancel arriving while the server stalls
    return true;
  };
  handlers.should_stop = [&] { return stop.load(); };
  auto result = default_client()->stream(request, handlers);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Cancelled);
  EXPECT_TRUE(result.error().head_received);
  EXPECT_EQ(received, std::string(10, 'x'));
}

}  // namespace
}  // namespace talvane::http
