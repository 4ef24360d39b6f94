// The verified publisher-document cache shared by the message feed and the
// model notices (EndpointCache), and message_feed.json itself (FeedState).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/json.h"

namespace talvane {

// One verified document pair as fetched from one URL.
struct EndpointCache {
  std::string url;       // the document's full URL
  std::string etag;      // "" when the server sent none usable
  std::string sig_hex;   // the signature text, trimmed
  std::string bytes_b64; // the exact document bytes, standard Base64
  std::int64_t fetched_at_epoch = 0;
  bool operator==(const EndpointCache&) const = default;
};

json::Result<void> read(const json::Ordered& v, EndpointCache& out);
json::Ordered to_json(const EndpointCache& entry);

// message_feed.json.
struct FeedState {
  std::uint32_t schema = 1;
  std::uint64_t highest_revision = 0;
  std::string highest_sha256;
  std::vector<EndpointCache> endpoints;
};

std::expected<FeedState, std::string> load_feed_state(const std::filesystem::path& dir);
std::expected<void, std::string> save_feed_state(const std::filesystem::path& dir, const FeedState& state);

}  // namespace talvane
