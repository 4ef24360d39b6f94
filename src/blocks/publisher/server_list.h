// The publisher's signed list of update endpoints, servers.json with its
// detached signature servers.json.sig in every endpoint's folder. After each
// completed update check the first base that serves a correctly signed,
// valid list wins; when it differs from the list in use it becomes
// update_endpoints of config.json, and every later use of the effective
// endpoint list follows it.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace talvane {

struct PublisherEnv;
class AppHandle;

// Limits of the two requests of one base (each also has 10 s in all and
// follows no redirect).
inline constexpr std::size_t kServersListMaxBytes = 65536;
inline constexpr std::size_t kServersSignatureMaxBytes = 512;

struct ServersList {
  std::vector<std::string> servers;  // trimmed, in document order, duplicates kept
};

// servers.json as {"servers": [...]} (other keys ignored) or as an array
// whose one element is that list. Refused: unreadable JSON, an empty list,
// an entry that is blank or does not begin with "https://".
std::expected<ServersList, std::string> parse_servers_list(std::string_view bytes);

// One refresh with the endpoints, key and HTTP client of `env`. Blocks its
// caller (run it on a worker thread or the runtime's blocking pool); never
// fails: every outcome is a "[servers]" log line.
void refresh_server_list(const PublisherEnv& env);
// The application's refresh: its endpoints, the built-in key, its client.
// The update check calls it as `[app] { refresh_server_list(app); }`.
void refresh_server_list(AppHandle app);

}  // namespace talvane
