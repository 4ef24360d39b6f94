// The background fetch of the publisher's signed message feed: conditional
// requests, the verified cache in message_feed.json with its anti-rollback
// and equivocation checks, the pending message and the
// `message-feed-changed` event.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "blocks/messages/feed_state.h"
#include "blocks/messages/inbox.h"
#include "blocks/messages/messages.h"
#include "blocks/publisher/fetch.h"
#include "lib/app_handle.h"
#include "lib/events.h"
#include "platform/runtime.h"

namespace talvane {

inline constexpr std::size_t kFeedCacheMaxUrls = 8;

struct FeedFresh {
  std::string body;
  std::string signature;
  std::string etag;
};
struct FeedCached {
  std::string body;
  std::string sig_hex;
  std::string etag;
};
struct FeedNotModifiedUncached {};
using FeedFetchOutcome = std::variant<FeedFresh, FeedCached, FeedNotModifiedUncached>;

std::expected<FeedFetchOutcome, std::string> fetch_feed_pair(http::Client& client, const std::string& messages_url,
                                                             const std::string& signature_url,
                                                             const EndpointCache* candidate);

// The newest accepted feed still in the cache, verified again; none without one.
std::optional<messages::Feed> current_feed_from_cache(const FeedState& state, std::string_view public_key_hex);

MessageSnapshot message_feed_snapshot(const FeedState& state, const InboxState& inbox, std::string_view public_key_hex,
                                      std::int64_t now, std::string_view app_version);

// One pass over the endpoints; the snapshot after the commit, or the error.
std::expected<MessageSnapshot, std::string> message_feed_pass(const PublisherEnv& env);

// The loop's memory between passes: what it emitted last.
class MessageFeedLoop {
 public:
  explicit MessageFeedLoop(PublisherEnv env) : env_(std::move(env)) {}
  // Runs one pass, logs a failure, emits a changed snapshot; true when the
  // pass succeeded.
  bool pass();

 private:
  PublisherEnv env_;
  bool emitted_ = false;
  std::optional<PendingMessage> last_;
};

// The wait after a pass: 600 s after a failure, 86,400 s after a success,
// plus (nanoseconds of the wall clock) mod 3,601 s.
std::chrono::seconds message_feed_wait(bool succeeded, std::int64_t subsecond_nanos);

// 300 s, a pass, then the waits above, for ever; `nanos` gives the jitter.
runtime::Task message_feed_loop(MessageFeedLoop loop, LoopSleeper sleep, std::function<std::int64_t()> nanos);
// The start-up task over the application's environment and the runtime's timer.
runtime::Task run_message_feed_loop(AppHandle app);

// Sends `message-feed-changed`; a failure is logged.
void emit_message_snapshot(EventSink& events, const MessageSnapshot& snapshot);

}  // namespace talvane
