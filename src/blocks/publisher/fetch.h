// What the publisher-feed blocks (message feed, model notices) need from the
// application, gathered in one record so that tests can hand in a loopback
// server, their own key, a fixed clock and a recording event sink; and the
// capped GET both feeds fetch their document pairs with.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"
#include "platform/event_sink.h"
#include "platform/http.h"
#include "platform/runtime.h"

namespace talvane {

struct PublisherEnv {
  std::function<std::optional<std::filesystem::path>()> data_dir;  // config_base_dir
  std::function<std::vector<std::string>()> endpoints;             // effective_update_endpoints
  std::string public_key_hex;                                      // MODELS_PUBKEY_HEX
  std::string app_version;
  std::shared_ptr<http::Client> http;
  std::shared_ptr<EventSink> events;
  std::function<std::int64_t()> now;  // Unix seconds, 0 before 1970
  // A system notification titled with the application's display name.
  std::function<void(const std::string& body)> notify;
};

// The application's own: its data directory, endpoints, built-in key,
// version, HTTP client, windows and notifications.
PublisherEnv publisher_env(AppHandle app);

// The key publisher_env() hands out is MODELS_PUBKEY_HEX. A program that is
// the application built for a test publisher (tests/integration) sets that
// publisher's key here before the application starts; nothing else does.
void trust_publisher_key(std::string public_key_hex);

// How the background loops wait: the runtime's timer in the application, a
// recorder in tests.
using LoopSleeper = std::function<runtime::Task(std::chrono::seconds)>;
LoopSleeper runtime_sleeper();

// Every publisher request: 10 s in all, redirects never followed.
http::Request publisher_get(std::string url);

// One GET whose body is read only while it stays within `cap` bytes.
struct CappedGet {
  std::optional<http::Response> head;  // none: the transport failed first
  std::string body;                    // only for a 2xx head
};

// `declared_cap`: a 2xx head whose Content-Length is above it is returned
// without reading the body (the caller words the refusal).
// Errors: "{label}: больше {cap} байт — отклонено до сбора", "{label}:
// чтение тела: {client error}", or the client's own text when no head came.
struct CappedGetError {
  bool transport = false;  // no head arrived; `text` is the client's error
  std::string text;
  std::string client_error;  // the client's own text; empty when the cap stopped the read
};
std::expected<CappedGet, CappedGetError> get_capped(http::Client& client, const http::Request& request,
                                                    std::string_view label, std::size_t cap,
                                                    std::optional<std::size_t> declared_cap = std::nullopt);

inline bool is_success(int status) { return status >= 200 && status <= 299; }

// The ETag when it is plain visible ASCII (and tabs); "" otherwise.
std::string usable_etag(const http::Response& head);

// GET of a detached signature (at most 512 bytes, no conditional header):
// its text, or "подпись недоступна ({url}): ..." / the cap error.
std::expected<std::string, std::string> fetch_signature(http::Client& client, const std::string& signature_url);

// The signature body as text: invalid UTF-8 replaced, white space trimmed.
std::string signature_text(std::string_view body);

}  // namespace talvane
