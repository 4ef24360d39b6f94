// Message feed documents for tests, written as a publisher would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvane::testing {

// One message; `title` and `body` go in as JSON string contents (escapes allowed).
inline std::string message_json(const std::string& id, int priority = 0, const std::string& title = "Заголовок",
                                const std::string& body = "Текст", std::int64_t start_at = 0,
                                std::int64_t end_at = 4'000'000'000) {
  return "{\"id\":\"" + id + "\",\"priority\":" + std::to_string(priority) + ",\"title\":\"" + title +
         "\",\"body\":\"" + body + "\",\"start_at\":" + std::to_string(start_at) +
         ",\"end_at\":" + std::to_string(end_at) + "}";
}

inline std::string feed_json(std::uint64_t revision, const std::vector<std::string>& messages) {
  std::string out = "{\"schema\":1,\"revision\":" + std::to_string(revision) + ",\"messages\":[";
  for (std::size_t i = 0; i < messages.size(); ++i) out += (i ? "," : "") + messages[i];
  return out + "]}";
}

}  // namespace talvane::testing
