// The publisher's signed message feed (messages.json): the document, the one
// validation that the application and the `herald` checker share, and the
// choice of the messages shown for a time and an application version.
// Pure code: no input or output.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/events.h"

namespace talvane::messages {

inline constexpr std::size_t kFeedMaxBytes = 65'536;
inline constexpr std::size_t kMaxMessages = 50;

struct Message {
  std::string id;
  std::uint8_t priority = 0;
  std::string title;
  std::string body;
  std::int64_t start_at = 0;
  std::int64_t end_at = 0;
  std::optional<Cta> cta;
  std::optional<std::string> min_version;  // "minVersion"
  std::optional<std::string> max_version;  // "maxVersion"
  bool operator==(const Message&) const = default;
};

struct Feed {
  std::uint32_t schema = 1;
  std::uint64_t revision = 0;
  std::vector<Message> messages;
};

// 1 to 64 ASCII letters, digits, '_' or '-'.
bool is_valid_message_id(std::string_view id);

// Three dot-separated decimal parts without leading zeros, each fitting 64 bits.
std::optional<std::array<std::uint64_t, 3>> parse_strict_version(std::string_view text);

// Size, then the Ed25519 signature over the exact bytes, then the document
// and every message; the first failure refuses the whole feed with one line.
std::expected<Feed, std::string> verify_and_parse_feed(std::string_view bytes, std::string_view signature_text,
                                                      std::string_view public_key_hex);

// The messages shown at `now` to application `app_version`, by priority
// (highest first), then by id.
std::vector<Message> active_messages(const std::vector<Message>& messages, std::int64_t now,
                                     std::string_view app_version);

// The first message neither seen nor deferred past `now`.
std::optional<Message> first_unhandled_message(const std::vector<Message>& sorted,
                                               const std::vector<std::string>& seen_ids,
                                               const std::vector<std::pair<std::string, std::int64_t>>& deferred,
                                               std::int64_t now);

}  // namespace talvane::messages
