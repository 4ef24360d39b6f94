/*
 * Sends a dictated text to a chat-completions service and returns the corrected text, or the input
 * with an error. polish_text drives the steps: it builds the address and body, posts them, repeats
 * the post once if no reply head came, then checks the status, the JSON and the answer in that
 * order. Each failed check ends in the same kind of outcome, so a caller has usable text either
 * way. Nothing is kept between calls.
 */
#include "blocks/polish/polish.h"

#include <fmt/format.h>

#include "lib/log.h"
#include "platform/elapsed.h"
#include "platform/json.h"
#include "platform/text.h"

namespace talvane {
namespace {

constexpr const char* kTag = "polish";
// Texts quoted in error messages and log lines are cut to this many characters.
constexpr std::size_t kQuoteChars = 120;
constexpr const char* kStyleHeading = "\n\nДополнительные требования к стилю:\n";
constexpr const char* kEmptyAnswer = "пустой ответ модели";
// The reply stopped at max_tokens: the text is cut off, and pasting it
// would lose the end of the user's dictation.
constexpr const char* kTruncatedAnswer = "ответ модели обрезан лимитом токенов";

std::string quote_cut(std::string_view text) { return std::string(text::take_scalars(text, kQuoteChars)); }

// The trimmed content of the first choice, or why there is none to use.
std::expected<std::string, std::string> answer_text(const json::Value& reply) {
  const json::Value* choice = nullptr;
  // A missing or empty choices list leaves no choice, and a missing or non-string content leaves
  // an empty string. Both end as kEmptyAnswer below.
  if (auto choices = reply.find("choices"); choices != reply.end() && choices->is_array() && !choices->empty()) {
    choice = &choices->front();
  }
  std::string content;
  if (choice && choice->is_object()) {
    // Checked before the content is read, because a cut-off reply can still carry text that looks
    // complete.
    if (auto finish = choice->find("finish_reason"); finish != choice->end() && *finish == "length") {
      return std::unexpected(kTruncatedAnswer);
    }
    auto message = choice->find("message");
    if (message != choice->end() && message->is_object()) {
      auto value = message->find("content");
      if (value != message->end() && value->is_string()) content = value->get<std::string>();
    }
  }
  auto trimmed = text::trim(content);
  if (trimmed.empty()) return std::unexpected(kEmptyAnswer);
  return std::string(trimmed);
}

}  // namespace

std::string service_base(std::string_view base_url) {
  // Blanks go first, since a slash followed by a blank would not be seen as trailing. " host/v1//
  // " becomes "host/v1", and callers can append a path that starts with a slash.
  auto base = text::trim(base_url);
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

std::string chat_request_body(const Config& config, std::string_view text, const std::optional<std::string>& style) {
  std::string system(POLISH_SYSTEM_PROMPT);
  // Trimming only decides whether there is a style; the text itself is appended as given. A blank
  // style adds no heading.
  if (style && !text::trim(*style).empty()) system += kStyleHeading + *style;
  // The dictation travels in its own user message between transcript tags, apart from the
  // instructions in the system message. A reply that reaches max_tokens is refused by answer_text.
  json::Value body = {
      {"model", config.model},
      {"messages",
       json::Value::array({
           {{"role", "system"}, {"content", system}},
           {{"role", "user"}, {"content", fmt::format("<transcript>\n{}\n</transcript>", text)}},
       })},
      {"max_tokens", 2048},
      {"temperature", 0.2},
      {"stream", false},
  };
  // The key is left out entirely unless the setting is on, so other services do not see a field
  // they may not know.
  if (config.disable_thinking) body["thinking"] = {{"type", "disabled"}};
  return json::write_compact(body);
}

std::expected<http::Response, http::Error> post_chat_completion(http::Client& client, const std::string& url,
                                                                std::string_view api_key, const std::string& body,
                                                                std::chrono::milliseconds timeout) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Authorization", fmt::format("Bearer {}", api_key)}, {"Content-Type", "application/json"}};
  request.body = body;
  request.timeout = timeout;
  request.max_body_bytes = kChatReplyMaxBytes;
  return client.send(request);
}

std::string describe_request_error(const http::Error& error, std::chrono::milliseconds timeout) {
  switch (error.kind) {
    case http::ErrorKind::Timeout: {
      // Rounded up so that a short limit never reads as 0 seconds: 1500 ms is reported as 2, 15000
      // ms as 15.
      auto seconds = std::chrono::ceil<std::chrono::seconds>(timeout).count();
      return fmt::format("таймаут: нет ответа за {} с", seconds);
    }
    case http::ErrorKind::Connect:
    case http::ErrorKind::Tls:
      return "сеть недоступна";
    default:
      return fmt::format("сеть: {}", error.describe());
  }
}

PolishOutcome polish_text(const Config& config, std::string_view api_key, std::string_view text,
                          const std::optional<std::string>& style, std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  // Every failure goes through here, which keeps the promise of returning the input text. The
  // elapsed time runs from before the first attempt, so it includes a retry.
  auto fail = [&](std::string error) {
    return PolishOutcome{.elapsed_ms = elapsed_ms(start), .text = std::string(text), .error = std::move(error),
                         .polished = false};
  };

  const std::string url = service_base(config.base_url) + "/chat/completions";
  const std::string body = chat_request_body(config, text, style);
  auto client = http::default_client();
  auto reply = post_chat_completion(*client, url, api_key, body, timeout);
  // Once a head has arrived the service has answered, so the request is not repeated. Each attempt
  // gets the full timeout: with 15 seconds, two silent attempts can take about 30.
  if (!reply && !reply.error().head_received) {
    logf(kTag, "сетевая ошибка ({}) — повторяю один раз", describe_request_error(reply.error(), timeout));
    reply = post_chat_completion(*client, url, api_key, body, timeout);
    // A second attempt that fails after its head arrived is not reported here; it goes on to the
    // status check.
    if (!reply && !reply.error().head_received) return fail(describe_request_error(reply.error(), timeout));
  }

  // A head arrived: the status decides, even when the body could not be read.
  const int status = reply ? reply->status : reply.error().status;
  if (status < 200 || status > 299) {
    // Built only to get the status line's text. If the body could not be read, the quoted part
    // after it is empty.
    http::Response head{.status = status};
    std::string body_text = reply ? text::from_utf8_lossy(reply->body) : std::string();
    return fail(fmt::format("HTTP {}: {}", head.status_text(), quote_cut(body_text)));
  }
  // Reached only with a status in the 200 range. An oversized error reply has already been
  // reported by its status.
  if (!reply && reply.error().kind == http::ErrorKind::TooLarge) return fail(kChatReplyTooLarge);
  if (!reply) return fail(reply.error().describe());

  auto parsed = json::parse_reply(reply->body);
  if (!parsed) return fail("error decoding response body");
  auto answer = answer_text(*parsed);
  if (!answer) return fail(answer.error());

  logf(kTag, "было: {} / стало: {}", quote_cut(text), quote_cut(*answer));
  // The answer is moved out here, so the log line that quotes it has to come first.
  return PolishOutcome{.elapsed_ms = elapsed_ms(start), .text = std::move(*answer), .error = std::nullopt,
                       .polished = true};
}

}  // namespace talvane
