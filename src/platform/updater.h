// The updater: its configuration (endpoints, the minisign public key,
// whether signatures must name their version), the check of the update
// feed at its endpoints, and the download of an update's archive.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/json.h"
#include "platform/update_feed.h"

namespace talvane::updater {

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the whole minisign key file
  bool require_signed_version = false;
};

// {"endpoints": [...], "pubkey": "...", "requireSignedVersion": bool};
// missing or mistyped members keep their defaults.
UpdaterConfig config_from_json(const json::Ordered& updater);

inline constexpr const char* kInsecureEndpointText =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr const char* kNoEndpointsText = "Updater does not have any endpoints set.";

struct Limits {
  std::chrono::milliseconds feed_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  std::uint64_t max_archive_bytes = 512ull << 20;
  // The download stops when fewer than this many bytes per second arrive
  // for low_speed_time.
  std::uint64_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{30};
  // The whole download must end within download_base_time plus one second
  // for every download_min_rate bytes of the declared length (of
  // max_archive_bytes while none is declared): 2 minutes + 1 s per 64 KiB.
  std::chrono::milliseconds download_base_time{std::chrono::minutes(2)};
  std::uint64_t download_min_rate = 64 << 10;
};

// The time the whole download of an archive of `declared` bytes may take
// (see Limits).
std::chrono::milliseconds download_time_limit(const Limits& limits, std::optional<std::uint64_t> declared);

class Updater;

class UpdaterBuilder {
 public:
  UpdaterBuilder(UpdaterConfig config, std::string current_version, std::shared_ptr<http::Client> http);
  // Replaces the endpoints; every one must be an https address.
  std::expected<void, std::string> set_endpoints(std::vector<std::string> endpoints);
  void set_limits(const Limits& limits) { limits_ = limits; }
  std::expected<Updater, std::string> build() const;

 private:
  UpdaterConfig config_;
  std::string current_version_;
  std::shared_ptr<http::Client> http_;
  Limits limits_;
};

// Each received piece of the archive: its length and the declared length,
// if any.
using OnChunk = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  // Asks the endpoints in order; the first that answers decides. 204 and a
  // version not above ours mean no update.
  std::expected<std::optional<UpdateRecord>, std::string> check() const;
  const UpdaterConfig& config() const { return config_; }

 private:
  friend class UpdaterBuilder;
  Updater(UpdaterConfig config, std::string current_version, std::shared_ptr<http::Client> http, Limits limits)
      : config_(std::move(config)), current_version_(std::move(current_version)), http_(std::move(http)),
        limits_(limits) {}
  std::expected<std::optional<UpdateRecord>, std::string> check_one(const std::string& endpoint) const;

  UpdaterConfig config_;
  std::string current_version_;
  std::shared_ptr<http::Client> http_;
  Limits limits_;
};

// The whole archive of an update, in memory; a status other than 2xx, a
// body above the cap, a cut or a stalled transfer, one that outlasts its
// time limit, and `quitting` turning true (the application ends) fail.
std::expected<std::string, std::string> download_archive(http::Client& http, const UpdateRecord& update,
                                                         const Limits& limits, const OnChunk& on_chunk,
                                                         const std::function<bool()>& quitting = {});

// The archive's address must be https, like the endpoints.
inline constexpr const char* kInsecureArchiveText = "The update archive's address must use a secure protocol like `https`.";
std::expected<void, std::string> check_archive_address(const UpdateRecord& update);

// The archive against the record's signature with the configured key (and,
// with require_signed_version, the record's version in the signature).
std::expected<void, std::string> verify_archive(const UpdaterConfig& config, const UpdateRecord& update,
                                                std::string_view archive);

}  // namespace talvane::updater
