// Model notices: the background check of the publisher's signed model
// catalogue for speech models newer than the installed ones, the pending
// notice the pages show, the one notification per version, and the page
// commands that acknowledge a notice or put it off for a day.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blocks/model_notices/state.h"
#include "blocks/models/store.h"
#include "blocks/publisher/fetch.h"
#include "lib/app_handle.h"
#include "lib/events.h"
#include "platform/runtime.h"

namespace talvane {

inline constexpr std::int64_t kNoticeDeferSeconds = 86'400;

// (catalogue URL, signature URL) in the endpoint's folder.
std::pair<std::string, std::string> catalog_pair_urls(const std::string& endpoint);

std::optional<EndpointCache> reusable_catalog_entry(const EndpointCache* entry, std::string_view public_key_hex,
                                                    std::int64_t now);

// A cached pair reused after a 304, or a fresh verified pair.
std::expected<EndpointCache, std::string> fetch_catalog_pair(http::Client& client, const std::string& catalog_url,
                                                             const std::string& signature_url,
                                                             const EndpointCache* cached,
                                                             std::string_view public_key_hex, std::int64_t now,
                                                             bool conditional);

std::optional<PendingModelNotice> compute_model_notice(const NoticeState& state,
                                                       const std::vector<std::string>& endpoints,
                                                       std::string_view public_key_hex,
                                                       const std::vector<ModelEntry>& installed,
                                                       std::string_view app_version, std::int64_t now);

// From the cached pairs, the installed models and the clock; no network.
std::optional<PendingModelNotice> model_notice_snapshot(const PublisherEnv& env);
void notify_model_notice_changed(const PublisherEnv& env, const std::optional<PendingModelNotice>& pending);

class ModelNoticeLoop {
 public:
  explicit ModelNoticeLoop(PublisherEnv env) : env_(std::move(env)) {}
  void pass();

 private:
  PublisherEnv env_;
  bool sent_ = false;
  std::optional<PendingModelNotice> last_;
};

// 600 s plus (nanoseconds of the wall clock) mod 61.
std::chrono::seconds model_notice_wait(std::int64_t subsecond_nanos);

// 60 s, a pass, then the wait above after each pass, for ever.
runtime::Task model_notice_loop(ModelNoticeLoop loop, LoopSleeper sleep, std::function<std::int64_t()> nanos);
runtime::Task run_model_notice_loop(AppHandle app);

// The page commands.
ModelNoticeSnapshot cmd_model_notice_status(const PublisherEnv& env);
std::expected<std::optional<PendingModelNotice>, std::string> apply_model_notice_action(const PublisherEnv& env,
                                                                                        const std::string& id,
                                                                                        std::uint32_t version,
                                                                                        bool seen);

// After a finished model download: the fresh snapshot to the pages.
void refresh_model_notice(const PublisherEnv& env);

}  // namespace talvane
