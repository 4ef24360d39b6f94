// The refresh of the signed server list: the first base with a correctly
// signed, valid servers.json wins; a list that differs from the captured
// effective list is written to update_endpoints.
#include "blocks/publisher/server_list.h"

#include <fmt/format.h>

#include "blocks/models/catalog.h"
#include "blocks/publisher/fetch.h"
#include "lib/config.h"
#include "lib/log.h"

namespace talvane {

namespace {

constexpr std::string_view kTag = "servers";

// One GET under the list's limits: the body, or the failure as the refresh
// words it ("{what} {unavailable} ({url}): ...").
std::expected<std::string, std::string> fetch_capped(http::Client& client, const std::string& url,
                                                     std::string_view what, std::string_view unavailable,
                                                     std::size_t cap) {
  auto got = get_capped(client, publisher_get(url), what, cap);
  if (!got) {
    // Three failures, three wordings: without a head the address is added, a body that broke off
    // gives the client's bare text, and an exceeded cap gives the labelled text of get_capped.
    if (got.error().transport) return std::unexpected(fmt::format("{} {} ({}): {}", what, unavailable, url, got.error().text));
    if (!got.error().client_error.empty()) return std::unexpected(got.error().client_error);
    return std::unexpected(got.error().text);
  }
  if (!is_success(got->head->status))
    return std::unexpected(fmt::format("{} {} ({}): HTTP {}", what, unavailable, url, got->head->status_text()));
  return std::move(got->body);
}

// Asks for the list first and for its signature only once the list has arrived, so a base without
// a list costs one request.
std::expected<ServersList, std::string> fetch_from_base(http::Client& client, const std::string& base,
                                                        std::string_view public_key_hex) {
  auto body = fetch_capped(client, join_url(base, "servers.json"), "servers.json", "недоступен", kServersListMaxBytes);
  if (!body) return std::unexpected(body.error());
  auto signature = fetch_capped(client, join_url(base, "servers.json.sig"), "подпись servers.json", "недоступна",
                                kServersSignatureMaxBytes);
  if (!signature) return std::unexpected(signature.error());
  // The signature covers the exact bytes received, so they are checked before parsing; even a
  // change of white space in servers.json makes the list fail here.
  if (!verify_signature_hex(public_key_hex, *body, signature_text(*signature)))
    return std::unexpected("подпись servers.json неверна — список отклонён");
  return parse_servers_list(*body);
}

std::string quoted_list(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + debug_quote(list[i]);
  return out + "]";
}

}  // namespace

void refresh_server_list(const PublisherEnv& env) {
  // One snapshot serves both the loop and the later comparison; if it is empty the refresh ends
  // without a log line.
  const auto captured = env.endpoints();
  if (captured.empty()) return;
  if (!env.http) {
    log_line(kTag, "клиент не создан: нет HTTP-клиента");
    return;
  }
  std::optional<ServersList> accepted;
  std::string accepted_base;
  for (const auto& endpoint : captured) {
    auto base = endpoint_base_url(endpoint);
    if (base.empty()) {
      logf(kTag, "endpoint «{}» без базы — пропускаю", endpoint);
      continue;
    }
    auto list = fetch_from_base(*env.http, base, env.public_key_hex);
    // A failed request, a wrong signature and a malformed list are treated alike: the next base
    // gets its turn.
    if (!list) {
      logf(kTag, "{}: {} — пробую следующую базу", base, list.error());
      continue;
    }
    accepted = std::move(*list);
    accepted_base = base;
    break;
  }
  if (!accepted) {
    log_line(kTag, "ни одна база не отдала валидный servers.json");
    return;
  }
  // Order and duplicates count in this comparison: [a, b] against [b, a] is a difference and is
  // written.
  if (accepted->servers == captured) {
    logf(kTag, "список серверов актуален ({})", accepted_base);
    return;
  }
  // The lambda changes this one member of the configuration it is handed and leaves the other
  // settings there as they are.
  auto saved = update_config([&](Config& config) { config.update_endpoints = accepted->servers; });
  if (!saved) {
    logf(kTag, "конфиг не записан: {}", saved.error());
    return;
  }
  logf(kTag, "список серверов обновлён: {}", quoted_list(accepted->servers));
}

void refresh_server_list(AppHandle app) { refresh_server_list(publisher_env(app)); }

}  // namespace talvane
