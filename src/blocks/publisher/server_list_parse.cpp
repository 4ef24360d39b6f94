// Reading servers.json (apart from the refresh, so that the fuzz build
// needs no HTTP client).
#include <fmt/format.h>

#include "blocks/publisher/server_list.h"
#include "platform/json.h"
#include "platform/text.h"

namespace talvane {

namespace {

json::Result<std::vector<std::string>> read_servers(const json::Ordered& doc) {
  std::vector<std::string> servers;
  if (doc.is_array()) {
    if (doc.size() != 1)
      return std::unexpected(fmt::format("invalid length {}, expected struct ServersList with 1 element", doc.size()));
    if (auto r = json::read(doc[0], servers); !r) return std::unexpected(r.error());
    return servers;
  }
  if (!doc.is_object()) return std::unexpected("invalid type: " + json::describe(doc) + ", expected struct ServersList");
  auto it = doc.find("servers");
  // A missing key is not an error here; the empty result is refused by parse_servers_list.
  if (it == doc.end()) return servers;
  if (auto r = json::read(*it, servers); !r) return std::unexpected(r.error());
  return servers;
}

}  // namespace

std::expected<ServersList, std::string> parse_servers_list(std::string_view bytes) {
  auto doc = json::parse_strict(bytes);
  if (!doc) return std::unexpected(fmt::format("servers.json не разбирается: {}", doc.error()));
  auto servers = read_servers(*doc);
  if (!servers) return std::unexpected(fmt::format("servers.json не разбирается: {}", servers.error()));
  if (servers->empty()) return std::unexpected("servers.json: список servers пуст");
  ServersList list;
  // One bad entry refuses the whole list, so a partial list is not returned.
  for (const auto& entry : *servers) {
    auto trimmed = text::trim(entry);
    if (trimmed.empty()) return std::unexpected("servers.json: пустой адрес в списке");
    if (!trimmed.starts_with("https://")) return std::unexpected(fmt::format("servers.json: адрес «{}» не https", trimmed));
    list.servers.emplace_back(trimmed);
  }
  return list;
}

}  // namespace talvane
