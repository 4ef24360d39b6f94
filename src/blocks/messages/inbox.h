// What the user did with publisher messages (message_inbox.json): the ids
// acknowledged and the ids put off for a week. Only ids and times.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace talvane {

inline constexpr std::size_t kInboxMaxSeen = 512;
inline constexpr std::size_t kInboxMaxDeferred = 128;
inline constexpr std::int64_t kMessageDeferSeconds = 604'800;

struct InboxDeferred {
  std::string id;
  std::int64_t until = 0;
  bool operator==(const InboxDeferred&) const = default;
};

struct InboxState {
  std::uint32_t schema = 1;
  std::vector<std::string> seen_ids;
  std::vector<InboxDeferred> deferred;

  // The deferred entries as (id, until) pairs for the message choice.
  std::vector<std::pair<std::string, std::int64_t>> deferred_pairs() const;
};

std::expected<InboxState, std::string> load_inbox(const std::filesystem::path& dir);
std::expected<void, std::string> save_inbox(const std::filesystem::path& dir, const InboxState& state);

// In memory only. Whether the state changed.
std::expected<bool, std::string> mark_message_seen(InboxState& state, const std::string& id);
// In memory only. The new `until`.
std::expected<std::int64_t, std::string> defer_message(InboxState& state, const std::string& id, std::int64_t now);

}  // namespace talvane
