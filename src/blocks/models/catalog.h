// Publisher documents: the detached-signature check every signed document
// shares, the endpoint addresses documents and model files are fetched
// from, and the signed model catalogue models.json.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "platform/json.h"

namespace talvane {

// The publisher's Ed25519 public key, fixed at build time
// (TALVANE_MODELS_PUBKEY_HEX). The application verifies with this key only.
inline constexpr const char* MODELS_PUBKEY_HEX = TALVANE_MODELS_PUBKEY_HEX;
// The running application's version.
inline constexpr const char* APP_VERSION = TALVANE_APP_VERSION;

// True when `signature_hex` (128 hex digits, either case, white space around
// it allowed) is a valid strict Ed25519 signature of exactly `message` under
// `public_key_hex` (64 hex digits, trimmed). A malformed key is logged.
bool verify_signature_hex(std::string_view public_key_hex, std::string_view message, std::string_view signature_hex);

// The endpoint up to and including its last '/'; empty without one.
std::string endpoint_base_url(std::string_view endpoint);
// The base without its trailing slashes, then the path behind one slash.
std::string join_url(std::string_view base, std::string_view path);

// The string elements of `endpoints` in an updater configuration object;
// empty when the object or the array is missing.
std::vector<std::string> endpoints_from_updater_config(const json::Ordered& updater);
// The updater configuration built into the application: {"endpoints":
// [...], "pubkey": "...", "requireSignedVersion": true}. The application
// context carries it as the updater's configuration.
json::Ordered builtin_updater_config();
// The built-in update endpoints (https://<update host>:8447/latest.json).
std::vector<std::string> default_update_endpoints();
// The user's endpoint, then the stored list, and `defaults` only when those
// give nothing; from a fresh settings snapshot.
std::vector<std::string> effective_update_endpoints(const std::vector<std::string>& defaults);

struct CatalogModel {
  std::string id;
  std::uint32_t version = 0;
  std::string file;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::string> notes;
  std::optional<std::string> released;
  std::string min_app_version;  // "minAppVersion"
  bool operator==(const CatalogModel&) const = default;
};

json::Result<void> read(const json::Ordered& v, CatalogModel& out);

// Parsed and validated models.json; one bad model refuses the whole file.
std::expected<std::vector<CatalogModel>, std::string> parse_catalog(std::string_view bytes);

std::vector<std::uint64_t> parse_version(std::string_view text);
bool version_le(std::string_view a, std::string_view b);
std::vector<CatalogModel> compatible_models(const std::vector<CatalogModel>& models, std::string_view app_version);

// Limits of one publisher document request.
inline constexpr std::uint64_t kCatalogMaxBytes = 4u << 20;
inline constexpr std::uint64_t kSignatureMaxBytes = 4096;
struct PublisherRequestLimits {
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
};
http::Request publisher_document_request(std::string url, std::uint64_t max_bytes,
                                         const PublisherRequestLimits& limits = {});

struct FetchedCatalog {
  std::vector<CatalogModel> models;  // compatible with the application
  std::string endpoint;              // as it stood in the list
};

// The first endpoint that serves a correctly signed, valid catalogue wins;
// each failing endpoint is logged and the last error is returned.
std::expected<FetchedCatalog, std::string> fetch_signed_catalog(http::Client& client,
                                                                const std::vector<std::string>& endpoints,
                                                                std::string_view app_version,
                                                                std::string_view public_key_hex = MODELS_PUBKEY_HEX,
                                                                const PublisherRequestLimits& limits = {});

// A text in double quotes with quotes, backslashes and control characters
// escaped, as the program's messages show ids and errors.
std::string debug_quote(std::string_view text);

}  // namespace talvane
