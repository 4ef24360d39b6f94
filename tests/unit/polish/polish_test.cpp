/*
 * Runs the polishing of dictated text against a local HTTP server that plays scripted replies, and
 * checks the outcome, the request bytes and the log together. A test sets a route, calls
 * polish_text with a config pointed at that server, then reads back the requests it received. On
 * failure the input text is expected back unchanged beside an error. A failure before the response
 * head is retried once, while a fault after it is final. Smaller tests call the prompt, body, base
 * address and error wording helpers directly.
 */
#include "blocks/polish/polish.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/text.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::LoopbackServer;
using testing::Reply;

// Ends the log line of a retried attempt, so finding it once in the log shows that exactly one
// retry took place.
constexpr const char* kRetryTail = " — повторяю один раз\n";

// The content goes in as raw JSON, so callers pass a literal with its own quotes, or 42 to get
// content that is not a string. Doubled braces are literal braces to fmt.
std::string chat_reply(std::string_view content_json, std::string_view finish = "stop") {
  return fmt::format(R"({{"id":"x","choices":[{{"index":0,"message":{{"role":"assistant","content":{}}},)"
                     R"("finish_reason":"{}"}}]}})",
                     content_json, finish);
}

Config service_config(const LoopbackServer& server) {
  Config config = default_config();
  // The spaces and extra slashes are deliberate: requests must still arrive at
  // /v1/chat/completions, so every test using this config also covers the cleaning of the base
  // address.
  config.base_url = "  " + server.url("/v1//") + " ";
  config.model = "deepseek-chat";
  return config;
}

std::size_t count_of(const std::string& haystack, std::string_view needle) {
  std::size_t count = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++count;
  return count;
}

TEST(Polish, SystemPromptShape) {
  // Bytes and Unicode scalars differ because a Cyrillic letter takes two bytes in UTF-8. An edit
  // of the prompt has to update both numbers.
  EXPECT_EQ(POLISH_SYSTEM_PROMPT.size(), 4868u);
  EXPECT_EQ(text::count_scalars(POLISH_SYSTEM_PROMPT), 2760u);
  EXPECT_TRUE(POLISH_SYSTEM_PROMPT.starts_with("Ты — корректор расшифровки голосовой диктовки."));
  EXPECT_TRUE(POLISH_SYSTEM_PROMPT.ends_with("\n"));
  std::vector<std::string_view> lines;
  // The walk relies on the final newline checked above, since begin moves to one past the newline
  // that ends each line.
  for (std::size_t begin = 0; begin < POLISH_SYSTEM_PROMPT.size();) {
    auto end = POLISH_SYSTEM_PROMPT.find('\n', begin);
    lines.push_back(POLISH_SYSTEM_PROMPT.substr(begin, end - begin));
    begin = end + 1;
  }
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_TRUE(lines[1].starts_with("ГЛАВНОЕ ПРАВИЛО — НЕ ВМЕШИВАЙСЯ В СЛОВА АВТОРА"));
  for (int rule = 0; rule <= 7; ++rule) EXPECT_TRUE(lines[2 + rule].starts_with(fmt::format("{})", rule))) << rule;
}

TEST(Polish, SendsTheExactRequestAndReturnsTheTrimmedAnswer) {
  LoopbackServer server;
  // The \n here are JSON escapes inside a raw string. They become real newlines when the reply is
  // parsed, and the expected text shows that they are trimmed.
  server.route("POST", "/v1/chat/completions", Reply{.body = chat_reply(R"("\n\nПривет, «мир»!\n")")});
  LogCapture log;
  auto outcome = polish_text(service_config(server), "sk-1", "привет \"мир\"", std::nullopt);
  EXPECT_EQ(outcome.text, "Привет, «мир»!");
  EXPECT_TRUE(outcome.polished);
  EXPECT_EQ(outcome.error, std::nullopt);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/chat/completions");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-1");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  std::string prompt(POLISH_SYSTEM_PROMPT);
  // Builds the JSON form of the prompt by hand. The step of 2 passes the backslash and the n just
  // inserted. The comparison below holds only while newline is the one character of the prompt
  // that JSON has to escape.
  for (auto pos = prompt.find('\n'); pos != std::string::npos; pos = prompt.find('\n', pos + 2)) prompt.replace(pos, 1, "\\n");
  // Compared as text and not as parsed JSON, so the alphabetical key order, the spelling of 0.2
  // and the unescaped Cyrillic are all fixed by this test.
  EXPECT_EQ(seen[0].body, R"({"max_tokens":2048,"messages":[{"content":")" + prompt +
                              R"(","role":"system"},{"content":"<transcript>\nпривет \"мир\"\n</transcript>",)"
                              R"("role":"user"}],"model":"deepseek-chat","stream":false,"temperature":0.2,)"
                              R"("thinking":{"type":"disabled"}})");
  EXPECT_EQ(log.text(), "[polish] было: привет \"мир\" / стало: Привет, «мир»!\n");
}

TEST(Polish, BodyFollowsThinkingSwitchAndStyle) {
  Config config = default_config();
  config.model = "m";
  const std::string heading = "\n\nДополнительные требования к стилю:\n";
  // A style that is absent, empty or only whitespace adds nothing to the prompt. Any other style
  // is appended as given: "  Кратко.\n" keeps its two leading spaces and its newline.
  struct Case {
    bool disable_thinking;
    std::optional<std::string> style;
    std::string system_suffix;  // what follows the system prompt
  } cases[] = {
      {false, std::nullopt, ""},
      {true, std::string(" \n\t"), ""},
      {true, std::string(""), ""},
      {false, std::string("  Кратко.\n"), heading + "  Кратко.\n"},
  };
  for (const auto& c : cases) {
    config.disable_thinking = c.disable_thinking;
    std::string body = chat_request_body(config, "t", c.style);
    auto parsed = json::Value::parse(body);
    EXPECT_EQ(parsed["messages"][0]["content"], std::string(POLISH_SYSTEM_PROMPT) + c.system_suffix);
    EXPECT_EQ(parsed.contains("thinking"), c.disable_thinking);
    // With keys in alphabetical order "thinking" comes last, so the end of the body shows whether
    // it was written; without it the body must close right after the temperature.
    EXPECT_TRUE(body.ends_with(c.disable_thinking ? R"("temperature":0.2,"thinking":{"type":"disabled"}})"
                                                  : R"("stream":false,"temperature":0.2})"))
        << body.substr(body.size() - 60);
  }
}

TEST(Polish, ServiceBase) {
  // Whitespace goes first and trailing slashes after it: " / " becomes "/" and then the empty
  // string. An address that already holds the full path is left as it is.
  struct Case {
    const char* given;
    const char* base;
  } cases[] = {
      {"https://api.example/v1", "https://api.example/v1"},
      {"https://api.example/v1/", "https://api.example/v1"},
      {" \thttps://api.example/v1/// \n", "https://api.example/v1"},
      {"https://api.example/v1/chat/completions", "https://api.example/v1/chat/completions"},
      {"", ""},
      {" / ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(service_base(c.given), c.base) << c.given;
}

TEST(Polish, RepliesThatFailKeepTheInputText) {
  // 500 two-byte letters make 1000 bytes. The error quotes the first 240 bytes, which is 120 whole
  // letters, so the limit counts characters.
  const std::string long_cyrillic = [] {
    std::string s;
    for (int i = 0; i < 500; ++i) s += "ж";
    return s;
  }();
  // For the cut 500 reply nothing of the body is quoted, yet the status still is. The 302 is
  // treated like any other non-success status, and the reply with finish reason "length" is
  // refused although its content is readable.
  struct Case {
    std::string name;
    Reply reply;
    std::string error;
  } cases[] = {
      {"401 with a long body", Reply{.status = 401, .body = long_cyrillic},
       "HTTP 401 Unauthorized: " + long_cyrillic.substr(0, 240)},
      {"500 whose body is cut", Reply{.status = 500, .body = "partial body", .body_limit = 3},
       "HTTP 500 Internal Server Error: "},
      {"status without a phrase", Reply{.status = 520, .body = "oops"}, "HTTP 520 <unknown status code>: oops"},
      {"redirect", Reply{.status = 302, .headers = {{"Location", "/elsewhere"}}, .body = "moved"},
       "HTTP 302 Found: moved"},
      {"no choices", Reply{.body = R"({"choices":[]})"}, "пустой ответ модели"},
      {"blank content", Reply{.body = chat_reply(R"(" \n\t ")")}, "пустой ответ модели"},
      {"content not a string", Reply{.body = chat_reply("42")}, "пустой ответ модели"},
      {"not JSON", Reply{.body = "<html>busy</html>"}, "error decoding response body"},
      {"nested deeper than JSON is read",
       Reply{.body = R"({"choices":[{"message":{"content":"ok"}}],"x":)" + std::string(200, '[') + std::string(200, ']') +
                     "}"},
       "error decoding response body"},
      {"cut off at the token limit", Reply{.body = chat_reply(R"("Первая половина текс")", "length")},
       "ответ модели обрезан лимитом токенов"},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    server.route("POST", "/v1/chat/completions", c.reply);
    // Gives the redirect a working target, so that a client which followed it would be noticed by
    // the request count.
    server.route("POST", "/elsewhere", Reply{.body = chat_reply(R"("followed")")});
    LogCapture log;
    auto outcome = polish_text(service_config(server), "k", "исходный  текст\n", std::nullopt);
    // The double space and the final newline show that the original bytes come back, not a tidied
    // copy.
    EXPECT_EQ(outcome.text, "исходный  текст\n") << c.name;
    EXPECT_FALSE(outcome.polished) << c.name;
    EXPECT_EQ(outcome.error, c.error) << c.name;
    EXPECT_EQ(server.requests().size(), 1u) << c.name << ": a reply is never retried nor followed";
    EXPECT_EQ(log.text(), "") << c.name;
  }
}

// The reply is read up to its cap and no further: a larger one fails at
// once with the input text kept, whether its length is declared or it comes
// chunked; an error status still shows its status.
TEST(Polish, RepliesAreReadUpToTheCap) {
  constexpr std::size_t cap = kChatReplyMaxBytes;
  const std::string answer = chat_reply(R"("Готово.")");
  // Spaces after the closing brace are valid JSON whitespace, so padding changes the size and
  // nothing else.
  auto padded = [](std::string body, std::size_t size) {
    body.resize(size, ' ');
    return body;
  };
  // 419430400 is 400 MiB, declared but never sent. The chunked case sends cap + 1 bytes of cap + 2
  // and falls silent, so the refusal has to come from the count of bytes received.
  struct Case {
    std::string name;
    Reply reply;
    std::optional<std::string> error;  // none: polished
  } cases[] = {
      {"exactly the cap", Reply{.body = padded(answer, cap)}, std::nullopt},
      {"exactly the cap, chunked", Reply{.body = padded(answer, cap), .chunked = true}, std::nullopt},
      {"one byte over", Reply{.body = padded(answer, cap + 1)}, kChatReplyTooLarge},
      {"one byte over, chunked", Reply{.body = padded(answer, cap + 1), .chunked = true}, kChatReplyTooLarge},
      {"an error status one byte over", Reply{.status = 500, .body = padded("{}", cap + 1)},
       "HTTP 500 Internal Server Error: "},
      // Neither waits for the rest: the server sends nothing more.
      {"declared 400 MiB", Reply{.headers = {{"Content-Length", "419430400"}}, .body = answer, .body_limit = 0,
                                 .stall_after_limit = true},
       kChatReplyTooLarge},
      {"chunked, silent after the first byte over",
       Reply{.body = padded(answer, cap + 2), .body_limit = cap + 1, .stall_after_limit = true, .chunked = true},
       kChatReplyTooLarge},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    server.route("POST", "/v1/chat/completions", c.reply);
    // The error is compared exactly, so a client that sat waiting on a stalled server would report
    // something other than the size and fail the case.
    auto outcome = polish_text(service_config(server), "k", "текст", std::nullopt, 20s);
    EXPECT_EQ(outcome.error, c.error) << c.name;
    EXPECT_EQ(outcome.polished, !c.error) << c.name;
    EXPECT_EQ(outcome.text, c.error ? "текст" : "Готово.") << c.name;
    EXPECT_EQ(server.requests().size(), 1u) << c.name << ": a reply is never retried";
  }
}

TEST(Polish, UnreachableServiceIsRetriedOnceThenReported) {
  Config config = default_config();
  config.base_url = "http://127.0.0.1:" + std::to_string(LoopbackServer::unused_port());
  LogCapture log;
  auto outcome = polish_text(config, "k", "текст", std::nullopt);
  EXPECT_EQ(outcome.error, "сеть недоступна");
  EXPECT_EQ(outcome.text, "текст");
  // The whole log is one retry line: the second failure is reported through the outcome and not
  // logged.
  EXPECT_EQ(log.text(), std::string("[polish] сетевая ошибка (сеть недоступна)") + kRetryTail);
}

TEST(Polish, SilentServiceTimesOutOnEachAttempt) {
  LoopbackServer server;
  server.route("POST", "/v1/chat/completions", Reply{.head_delay = Reply::forever});
  LogCapture log;
  auto outcome = polish_text(service_config(server), "k", "текст", std::nullopt, 200ms);
  // A limit of 200 ms is worded as 1 s, so a limit below one second never reads as zero.
  EXPECT_EQ(outcome.error, "таймаут: нет ответа за 1 с");
  EXPECT_FALSE(outcome.polished);
  // Two attempts of 200 ms each give at least 400 ms, so the elapsed time covers the retry as
  // well.
  EXPECT_GE(outcome.elapsed_ms, 400u);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(log.text(), std::string("[polish] сетевая ошибка (таймаут: нет ответа за 1 с)") + kRetryTail);
}

TEST(Polish, FailureBeforeTheHeadIsRetriedWithTheSameBody) {
  LoopbackServer server;
  // The replies are played in order: the first connection closes without an answer, the second
  // gets a valid one.
  server.route("POST", "/v1/chat/completions",
               std::vector<Reply>{Reply{.close_without_reply = true}, Reply{.body = chat_reply(R"("Готово.")")}});
  LogCapture log;
  auto outcome = polish_text(service_config(server), "k", "готово", std::string("стиль"));
  EXPECT_TRUE(outcome.polished);
  EXPECT_EQ(outcome.text, "Готово.");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, seen[1].body);
  auto text = log.text();
  // The middle of the line carries the HTTP library's own wording, so only its start and its tail
  // are checked.
  EXPECT_EQ(count_of(text, kRetryTail), 1u) << text;
  EXPECT_TRUE(text.starts_with("[polish] сетевая ошибка (сеть: ")) << text;
}

TEST(Polish, BodyStallAfterTheHeadIsNotRetried) {
  LoopbackServer server;
  server.route("POST", "/v1/chat/completions",
               Reply{.body = chat_reply(R"("x")"), .body_limit = 5, .stall_after_limit = true});
  LogCapture log;
  auto outcome = polish_text(service_config(server), "k", "текст", std::nullopt, 1s);
  EXPECT_FALSE(outcome.polished);
  // Five bytes of the body arrive and then nothing. The head was already received, so there is no
  // second request, and the error names the address.
  EXPECT_TRUE(outcome.error && outcome.error->find(server.url("/v1/chat/completions")) != std::string::npos)
      << outcome.error.value_or("");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(log.text(), "");
}

TEST(Polish, DescribesErrorsOfSending) {
  // Connect and TLS failures share one short text that drops the library's message; the last kind
  // keeps both message and address. No limit is passed here, and the timeout text then says 15 s.
  struct Case {
    http::ErrorKind kind;
    std::string text;
  } cases[] = {
      {http::ErrorKind::Timeout, "таймаут: нет ответа за 15 с"},
      {http::ErrorKind::Connect, "сеть недоступна"},
      {http::ErrorKind::Tls, "сеть недоступна"},
      {http::ErrorKind::Other, "сеть: Empty reply from server (http://h/v1/chat/completions)"},
  };
  for (const auto& c : cases) {
    http::Error error{.kind = c.kind, .message = "Empty reply from server", .url = "http://h/v1/chat/completions"};
    EXPECT_EQ(describe_request_error(error), c.text);
  }
}

TEST(Polish, LogQuotesAreCutAt120Characters) {
  LoopbackServer server;
  // 130 two-byte letters are 260 bytes. The log keeps 120 letters, or 240 bytes; a cut at 120
  // bytes would leave 60. The returned text stays whole.
  std::string answer;
  for (int i = 0; i < 130; ++i) answer += "ё";
  server.route("POST", "/v1/chat/completions", Reply{.body = chat_reply("\"" + answer + "\"")});
  LogCapture log;
  std::string input(200, 'a');
  auto outcome = polish_text(service_config(server), "k", input, std::nullopt);
  EXPECT_EQ(outcome.text, answer);
  EXPECT_EQ(log.text(), "[polish] было: " + input.substr(0, 120) + " / стало: " + answer.substr(0, 240) + "\n");
}

}  // namespace
}  // namespace talvane
