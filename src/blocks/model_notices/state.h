// model_notices.json: the catalogue versions the user acknowledged or put
// off, the versions already announced by a notification, and the last
// verified catalogue pair per catalogue URL.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "blocks/messages/feed_state.h"

namespace talvane {

struct NoticeSeen {
  std::string id;
  std::uint32_t version = 0;
  bool operator==(const NoticeSeen&) const = default;
};

struct NoticeDeferred {
  std::string id;
  std::uint32_t version = 0;
  std::int64_t until_epoch = 0;
  bool operator==(const NoticeDeferred&) const = default;
};

struct NoticeState {
  std::uint32_t schema = 1;
  std::vector<NoticeSeen> seen;
  std::vector<NoticeDeferred> deferred;
  std::vector<EndpointCache> endpoints;
  std::vector<NoticeSeen> notified;
};

inline constexpr std::size_t kNoticeMaxSeen = 256;
inline constexpr std::size_t kNoticeMaxDeferred = 64;
inline constexpr std::size_t kNoticeMaxEndpoints = 8;

std::expected<NoticeState, std::string> load_notice_state(const std::filesystem::path& dir);
std::expected<void, std::string> save_notice_state(const std::filesystem::path& dir, const NoticeState& state);

// Appends; when the list already held `limit` entries or more, its first
// entry goes, once.
template <class T>
void add_with_limit(std::vector<T>& list, T entry, std::size_t limit) {
  bool full = list.size() >= limit;
  list.push_back(std::move(entry));
  if (full) list.erase(list.begin());
}

// Serialises every read-modify-write of model_notices.json.
std::mutex& model_notice_lock();

}  // namespace talvane
