/*
 * Builds the environment the publisher blocks run in and performs their size-limited GETs.
 * publisher_env collects functions, copied values and shared services from the running
 * application. A request from publisher_get goes through get_capped, which judges the head first
 * and then each chunk; fetch_signature turns the result into signature text or a worded error. The
 * key is process-wide state, so a replacement has to be set before the environments that should
 * carry it are built.
 */
#include "blocks/publisher/fetch.h"

#include <fmt/format.h>

#include "blocks/models/catalog.h"
#include "blocks/publisher/state_files.h"
#include "lib/paths.h"
#include "platform/text.h"

namespace talvane {
namespace {

std::string& trusted_publisher_key() {
  static std::string key = MODELS_PUBKEY_HEX;
  return key;
}

}  // namespace

void trust_publisher_key(std::string public_key_hex) { trusted_publisher_key() = std::move(public_key_hex); }

PublisherEnv publisher_env(AppHandle app) {
  PublisherEnv env;
  // The path, endpoints and clock are functions, evaluated again at each use, while the key and
  // version are copied once.
  env.data_dir = [] { return config_base_dir(); };
  env.endpoints = [] { return effective_update_endpoints(default_update_endpoints()); };
  env.public_key_hex = trusted_publisher_key();
  env.app_version = app.version();
  env.http = http::default_client();
  // The shell outlives every task of the process: the pointer owns nothing.
  env.events = std::shared_ptr<EventSink>(std::shared_ptr<void>(), &app.shell());
  env.now = [] { return state_files::unix_now(); };
  env.notify = [app](const std::string& body) { app.shell().notify("Тальвейн", body); };
  return env;
}

LoopSleeper runtime_sleeper() {
  return [](std::chrono::seconds wait) { return runtime::sleep_for(wait); };
}

http::Request publisher_get(std::string url) {
  http::Request request;
  request.url = std::move(url);
  request.timeout = std::chrono::seconds(10);
  return request;
}

std::expected<CappedGet, CappedGetError> get_capped(http::Client& client, const http::Request& request,
                                                    std::string_view label, std::size_t cap,
                                                    std::optional<std::size_t> declared_cap) {
  CappedGet got;
  bool over_cap = false;
  bool head_only = false;
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::Response& head) {
    got.head = head;
    if (!is_success(head.status)) head_only = true;
    if (declared_cap && head.content_length && *head.content_length > *declared_cap) head_only = true;
    return !head_only;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // The sum is tested before appending, so the body stays within the cap: with a cap of 512 and
    // 500 bytes held, a chunk of 12 fits and one of 13 ends the read.
    if (got.body.size() + chunk.size() > cap) {
      over_cap = true;
      return false;
    }
    got.body.append(chunk);
    return true;
  };
  auto r = client.stream(request, handlers);
  // The handlers' flags are read before the stream's own result, because a read stopped on purpose
  // must not be reported as a transport or body error.
  if (over_cap)
    return std::unexpected(CappedGetError{false, fmt::format("{}: больше {} байт — отклонено до сбора", label, cap), ""});
  // Success with an empty body: the caller has to look at the status, and at Content-Length if it
  // gave a declared cap.
  if (head_only && got.head) {
    got.body.clear();
    return got;
  }
  if (!r) {
    if (!got.head) return std::unexpected(CappedGetError{true, r.error().message, r.error().message});
    return std::unexpected(
        CappedGetError{false, fmt::format("{}: чтение тела: {}", label, r.error().message), r.error().message});
  }
  // Every successful result thus has a head, which callers dereference without a check.
  if (!got.head) got.head = *r;
  return got;
}

std::string usable_etag(const http::Response& head) {
  if (!head.etag) return "";
  // One byte outside the range voids the whole tag; cutting it out would yield a tag the server
  // did not issue.
  for (unsigned char c : *head.etag)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return "";
  return *head.etag;
}

std::expected<std::string, std::string> fetch_signature(http::Client& client, const std::string& signature_url) {
  auto sig = get_capped(client, publisher_get(signature_url), "подпись", 512);
  if (!sig) {
    if (sig.error().transport)
      return std::unexpected(fmt::format("подпись недоступна ({}): {}", signature_url, sig.error().text));
    return std::unexpected(sig.error().text);
  }
  if (!is_success(sig->head->status))
    return std::unexpected(fmt::format("подпись недоступна ({}): HTTP {}", signature_url, sig->head->status_text()));
  return signature_text(sig->body);
}

std::string signature_text(std::string_view body) { return std::string(text::trim(text::from_utf8_lossy(body))); }

}  // namespace talvane
