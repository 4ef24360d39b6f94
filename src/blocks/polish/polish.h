// Cloud polishing: the recognised text goes to the user's OpenAI-compatible
// chat-completions service and comes back corrected. Also the listing of
// the service's models, and the trigger-word profiles that pick a style.
//
// Every call builds its own request; nothing is shared between calls, so
// they may run on any thread, several at a time. The API key only ever
// travels in the Authorization header and is never logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/polish/outcome.h"
#include "lib/config.h"
#include "platform/http.h"

namespace talvane {

// The system message of every polishing request (4,868 bytes, 11 lines).
extern const std::string_view POLISH_SYSTEM_PROMPT;

// The limit of one request to the service (one attempt, connect to last byte).
inline constexpr std::chrono::milliseconds kServiceTimeout = std::chrono::seconds(15);

// The most a reply of the service may hold; the transfer ends at the first
// byte past it (or at once when the declared length is larger), so a broken
// or hostile service cannot fill the memory. A model list of the largest
// public aggregators, hundreds of models with their descriptions, is about
// 1 MiB. A chat reply is bounded by max_tokens (2048 tokens: well under
// 100 KiB even with every character escaped), plus a reasoning text that
// some models send beside it.
inline constexpr std::uint64_t kModelListMaxBytes = std::uint64_t{8} << 20;
inline constexpr std::uint64_t kChatReplyMaxBytes = std::uint64_t{4} << 20;

// The errors of a reply over its cap.
inline constexpr const char* kModelListTooLarge = "список моделей больше 8 МиБ — чтение прервано";
inline constexpr const char* kChatReplyTooLarge = "ответ сервиса больше 4 МиБ — чтение прервано";

// The service's base address: white space trimmed, every trailing "/" removed.
std::string service_base(std::string_view base_url);

// The chat-completions body as compact JSON, keys in byte order.
std::string chat_request_body(const Config& config, std::string_view text, const std::optional<std::string>& style);

// One POST of `body` to `url` with the bearer key and the JSON content type;
// the reply is read up to kChatReplyMaxBytes.
std::expected<http::Response, http::Error> post_chat_completion(http::Client& client, const std::string& url,
                                                                std::string_view api_key, const std::string& body,
                                                                std::chrono::milliseconds timeout = kServiceTimeout);

// The user's text for an error of sending: a time-out (naming the limit in
// whole seconds), an unreachable network, or the client's own line.
std::string describe_request_error(const http::Error& error, std::chrono::milliseconds timeout = kServiceTimeout);

// Polishes `text` with the service of `config` (its base_url, model and
// disable_thinking). Never fails past its result: on any failure the
// outcome carries the input text unchanged and the error. A failure of
// sending (no reply head) is retried once at once; a reply is never retried.
PolishOutcome polish_text(const Config& config, std::string_view api_key, std::string_view text,
                          const std::optional<std::string>& style, std::chrono::milliseconds timeout = kServiceTimeout);

// The service's model ids in its own order (GET {base}/models), or an error;
// the reply is read up to kModelListMaxBytes.
// The key goes as given in the Authorization header; without one the
// request has no such header.
std::expected<std::vector<std::string>, std::string> list_llm_models(std::string_view base_url,
                                                                     std::optional<std::string_view> api_key,
                                                                     std::chrono::milliseconds timeout = kServiceTimeout);

// The key for a request to `base_url`: the typed key when the page sent a
// non-blank one (trimmed); else the stored key, but only when `base_url` is
// the stored service address (compared as url::same_endpoint does, after
// service_base), an empty one when none is stored; else none. So a stored
// key never goes to an address the user did not store it for.
std::optional<std::string> key_for_service(const Config& config, std::string_view base_url,
                                           const std::optional<std::string>& typed);

// The page command: lists the models with key_for_service's key.
std::expected<std::vector<std::string>, std::string> cmd_list_models(const std::string& base_url,
                                                                     const std::optional<std::string>& api_key);

// What a trigger word chose: the text to polish and the chosen profile's
// prompt (none when no profile matched).
struct ProfileChoice {
  std::string text;
  std::optional<std::string> prompt;
  bool operator==(const ProfileChoice&) const = default;
};

// Looks for a profile trigger in the first word, then in the second one.
// A match removes that word and joins the rest with single blanks; no match
// returns the text byte for byte.
ProfileChoice apply_profile(std::string_view text, const std::vector<PolishProfile>& profiles);

// Strips blanks, no-break spaces, ! " , - . ? « » „ from both ends.
std::string normalize_token(std::string_view token);

// Every "ё" becomes "е" (the capital is left alone; lower-case first).
std::string fold_yo(std::string_view text);

}  // namespace talvane
