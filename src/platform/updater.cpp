/*
 * Turns the updater settings into an Updater, asks the feeds for a newer release, and fetches and
 * verifies its archive. UpdaterBuilder checks the settings once in build(), so the Updater it
 * returns can rely on them; check() then tries the endpoints through check_one(). The record that
 * comes out is what the free functions work on: download_archive() returns bytes whose signature
 * has not been looked at, so verify_archive() has to follow with the same record. Failures travel
 * as text in std::expected, while an empty optional means that there is no update.
 */
#include "platform/updater.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/minisign.h"
#include "platform/url.h"

namespace talvane::updater {

UpdaterConfig config_from_json(const json::Ordered& updater) {
  UpdaterConfig config;
  if (!updater.is_object()) return config;
  // Entries that are not strings are dropped one by one, so ["a", 5] still gives one endpoint.
  if (auto it = updater.find("endpoints"); it != updater.end() && it->is_array())
    for (const auto& entry : *it)
      if (entry.is_string()) config.endpoints.push_back(entry.get<std::string>());
  if (auto it = updater.find("pubkey"); it != updater.end() && it->is_string()) config.pubkey = it->get<std::string>();
  if (auto it = updater.find("requireSignedVersion"); it != updater.end() && it->is_boolean())
    config.require_signed_version = it->get<bool>();
  return config;
}

UpdaterBuilder::UpdaterBuilder(UpdaterConfig config, std::string current_version, std::shared_ptr<http::Client> http)
    : config_(std::move(config)), current_version_(std::move(current_version)), http_(std::move(http)) {}

// The whole list is checked before the old one is replaced, so a refused list leaves the previous
// endpoints in force. An empty list passes here and is refused by build().
std::expected<void, std::string> UpdaterBuilder::set_endpoints(std::vector<std::string> endpoints) {
  for (const auto& endpoint : endpoints) {
    auto parsed = url::parse_absolute(endpoint);
    if (!parsed || parsed->scheme != "https") return std::unexpected(std::string(kInsecureEndpointText));
  }
  config_.endpoints = std::move(endpoints);
  return {};
}

std::expected<Updater, std::string> UpdaterBuilder::build() const {
  if (config_.endpoints.empty()) return std::unexpected(std::string(kNoEndpointsText));
  if (config_.pubkey.empty()) return std::unexpected(std::string("Updater does not have a public key set."));
  // check_one() dereferences the parsed running version without testing it, and relies on this
  // check.
  if (!parse_version(current_version_))
    return std::unexpected("the running version \"" + current_version_ + "\" is not of the form X.Y.Z");
  return Updater(config_, current_version_, http_, limits_);
}

// An error makes check() move on to the next endpoint; an empty optional or a record settles the
// question.
std::expected<std::optional<UpdateRecord>, std::string> Updater::check_one(const std::string& endpoint) const {
  http::Request request;
  request.url = fill_placeholders(endpoint, current_version_);
  request.headers = {{"Accept", "application/json"}};
  request.timeout = limits_.feed_timeout;
  request.connect_timeout = limits_.connect_timeout;
  request.max_body_bytes = kMaxFeedBytes;
  auto response = http_->send(request);
  if (!response) return std::unexpected(response.error().describe());
  // Must come before the 2xx test, which 204 would pass, sending a reply without a body to
  // parse_feed().
  if (response->status == 204) return std::nullopt;
  if (response->status < 200 || response->status > 299)
    return std::unexpected(fmt::format("the update feed {} answered {}", request.url, response->status_text()));
  auto record = parse_feed(response->body);
  if (!record) return std::unexpected(record.error());
  // An archive that would come over plain http makes the whole feed invalid
  // now, rather than an update that is shown and then refused at install.
  if (auto secure = check_archive_address(*record); !secure) return std::unexpected(secure.error());
  // An equal version is no update: running 1.2.0 against a feed with 1.2.0 gives nullopt. The
  // record's version is dereferenced untested, so parse_feed() has to let through only versions
  // that parse.
  if (*parse_version(record->version) <= *parse_version(current_version_)) return std::nullopt;
  return *record;
}

std::expected<std::optional<UpdateRecord>, std::string> Updater::check() const {
  std::string last_error = kNoEndpointsText;
  for (const auto& endpoint : config_.endpoints) {
    auto answer = check_one(endpoint);
    // True for an empty optional too, so "no update" from one endpoint ends the search. When all
    // of them fail, the caller sees the last error.
    if (answer) return answer;
    last_error = answer.error();
  }
  return std::unexpected(last_error);
}

// With the default limits, 64 MiB declared gives 120 s + 1024 s = 1144 s; no declared length
// counts as 512 MiB and gives 8312 s. A rate of 0 is raised to 1 to avoid dividing by zero.
std::chrono::milliseconds download_time_limit(const Limits& limits, std::optional<std::uint64_t> declared) {
  std::uint64_t bytes = declared.value_or(limits.max_archive_bytes);
  std::uint64_t rate = std::max<std::uint64_t>(limits.download_min_rate, 1);
  return limits.download_base_time + std::chrono::milliseconds(bytes * 1000 / rate);
}

std::expected<void, std::string> check_archive_address(const UpdateRecord& update) {
  auto parsed = url::parse_absolute(update.url);
  if (!parsed || parsed->scheme != "https") return std::unexpected(std::string(kInsecureArchiveText));
  return {};
}

std::expected<std::string, std::string> download_archive(http::Client& http, const UpdateRecord& update,
                                                         const Limits& limits, const OnChunk& on_chunk,
                                                         const std::function<bool()>& quitting) {
  http::Request request;
  request.url = update.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.connect_timeout = limits.connect_timeout;
  request.low_speed_bytes = limits.low_speed_bytes;
  request.low_speed_time = limits.low_speed_time;
  const auto started = std::chrono::steady_clock::now();
  // Starts at the limit for the largest archive, as the length is not known yet; on_head narrows
  // it, and should_stop sees the new value through its reference capture.
  auto time_limit = download_time_limit(limits, std::nullopt);
  request.timeout = time_limit;  // the longest any download may take
  std::string archive;
  std::optional<std::uint64_t> total;
  // Set by whichever handler stops the transfer; empty means that none of them did.
  std::string refusal;
  http::StreamHandlers stream;
  stream.on_head = [&](const http::Response& head) {
    if (head.status < 200 || head.status > 299) {
      refusal = "Download request failed with status: " + head.status_text();
      return false;
    }
    total = head.content_length;
    if (total && *total > limits.max_archive_bytes) {
      refusal = fmt::format("the update archive is larger than {} bytes", limits.max_archive_bytes);
      return false;
    }
    time_limit = download_time_limit(limits, total);
    return true;
  };
  stream.on_chunk = [&](std::string_view chunk) {
    // Tested before appending, so the archive stays within the cap even when no length was
    // declared or more arrives than was declared.
    if (archive.size() + chunk.size() > limits.max_archive_bytes) {
      refusal = fmt::format("the update archive is larger than {} bytes", limits.max_archive_bytes);
      return false;
    }
    archive.append(chunk);
    if (on_chunk) on_chunk(chunk.size(), total);
    return true;
  };
  stream.should_stop = [&] {
    if (quitting && quitting()) {
      refusal = "the update download stopped: the application is quitting";
      return true;
    }
    if (std::chrono::steady_clock::now() - started > time_limit) {
      // Rounded up, so a limit of 1500 ms reads as 2 s.
      refusal = fmt::format("the update download took longer than its limit of {} s",
                            std::chrono::ceil<std::chrono::seconds>(time_limit).count());
      return true;
    }
    return false;
  };
  auto response = http.stream(request, stream);
  // Looked at before the response, so that the handler's own reason is reported rather than the
  // transport's account of a stopped transfer.
  if (!refusal.empty()) return std::unexpected(refusal);
  if (!response) return std::unexpected(response.error().describe());
  // Without a declared length there is nothing to compare, and the end of the transfer is taken as
  // the end of the archive.
  if (total && archive.size() != *total)
    return std::unexpected(fmt::format("the update archive ended after {} of {} bytes", archive.size(), *total));
  return archive;
}

// Signature and expected version both come from the record, so `archive` must be the complete
// download made for that same record.
std::expected<void, std::string> verify_archive(const UpdaterConfig& config, const UpdateRecord& update,
                                                std::string_view archive) {
  minisign::VerifyOptions options;
  options.require_signed_version = config.require_signed_version;
  options.expected_version = update.version;
  return minisign::verify(archive, update.signature, config.pubkey, options);
}

}  // namespace talvane::updater
