/*
 * Fetches the signed message feed in the background and keeps the verified copy from which the
 * pending message is derived. MessageFeedLoop::pass calls message_feed_pass, which tries the
 * endpoints in order; try_endpoint downloads and verifies a body with its signature, and commit
 * records the first accepted one in the feed state. Snapshots are then computed from that stored
 * state and the inbox, not from the download. The highest accepted revision and its hash tie the
 * steps together: they decide what may be committed and which cache entry counts as current.
 */
#include "blocks/messages/feed.h"

#include <mutex>

#include <fmt/format.h>

#include "blocks/models/catalog.h"
#include "blocks/publisher/state_files.h"
#include "lib/log.h"
#include "platform/crypto.h"

namespace talvane {
namespace {

// An entry aged 86,399 s may still be offered, one of 86,400 s not. The wait after a successful
// pass is at least 86,400 s, so the entry it stored has aged out by the next regular pass; a
// sooner pass, such as one after a restart, can use it.
constexpr std::int64_t kCacheMaxAge = 86'399;
// Lets oversized text be skipped before decoding: a full 64 KiB body makes 87,384 base64
// characters, just within the bound.
constexpr std::size_t kCacheMaxB64 = 87'387;

std::mutex& feed_state_lock() {
  static std::mutex lock;
  return lock;
}

// The first entry for this URL, when it may be offered to the server.
const EndpointCache* cache_candidate(const FeedState& state, const std::string& url, std::string_view key,
                                     std::int64_t now) {
  // The first entry with this URL decides; if it fails a check, later ones are not tried. The body
  // is verified before its etag is offered, because on a 304 this stored copy stands in for the
  // download.
  for (const auto& e : state.endpoints) {
    if (e.url != url) continue;
    if (e.etag.empty()) return nullptr;
    auto age = now - e.fetched_at_epoch;
    // A negative age means the clock was set back since the fetch, so the entry's real age is
    // unknown.
    if (age < 0 || age > kCacheMaxAge) return nullptr;
    auto body = crypto::base64_decode(e.bytes_b64);
    if (!body || body->size() > messages::kFeedMaxBytes) return nullptr;
    if (!verify_signature_hex(key, *body, e.sig_hex)) return nullptr;
    return &e;
  }
  return nullptr;
}

// With revision 7 as the highest accepted, 6 is refused, 7 passes only with the same hash, and 8
// passes. A highest revision of 0 means nothing has been accepted yet, so no hash is compared.
std::optional<std::string> rollback_refusal(const FeedState& state, std::uint64_t revision, const std::string& sha) {
  if (revision < state.highest_revision)
    return fmt::format(
        "messages: revision {} < принятого {} — анти-откат: отклонена (законный откат контента = новая публикация с "
        "большим revision)",
        revision, state.highest_revision);
  if (state.highest_revision != 0 && revision == state.highest_revision && sha != state.highest_sha256)
    return fmt::format("messages: revision {} с другим SHA256 — эквивокация издателя: отклонена", revision);
  return std::nullopt;
}

struct Accepted {
  std::uint64_t revision = 0;
  std::string sha;
  EndpointCache entry;
};

using Pair = std::pair<std::string, std::string>;  // body, signature text

// Both branches return a value, so callers dereference the result unchecked. They must rule out
// FeedNotModifiedUncached first, or std::get throws.
std::expected<Pair, std::string> pair_of(const FeedFetchOutcome& outcome, std::string& etag) {
  if (auto* fresh = std::get_if<FeedFresh>(&outcome)) {
    etag = fresh->etag;
    return Pair{fresh->body, fresh->signature};
  }
  auto& cached = std::get<FeedCached>(outcome);
  etag = cached.etag;
  return Pair{cached.body, cached.sig_hex};
}

std::expected<Accepted, std::string> try_endpoint(const PublisherEnv& env, http::Client& client,
                                                  const FeedState& state, const std::string& endpoint,
                                                  std::int64_t now) {
  std::string base = endpoint_base_url(endpoint);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // This URL is also the cache key, so trailing slashes are stripped first to give one endpoint
  // one spelling.
  std::string url = fmt::format("{}/{}", base, "messages.json");
  std::string sig_url = fmt::format("{}/{}", base, "messages.json.sig");

  auto outcome = fetch_feed_pair(client, url, sig_url, cache_candidate(state, url, env.public_key_hex, now));
  if (!outcome) return std::unexpected(outcome.error());
  // A 304 with no usable copy leaves nothing to verify, so the pair is asked for once more without
  // a condition; a second 304 fails the endpoint.
  if (std::holds_alternative<FeedNotModifiedUncached>(*outcome)) {
    outcome = fetch_feed_pair(client, url, sig_url, nullptr);
    if (!outcome) return std::unexpected(outcome.error());
    if (std::holds_alternative<FeedNotModifiedUncached>(*outcome))
      return std::unexpected(fmt::format("{}: повторный 304 без кэша", url));
  }
  std::string etag;
  auto pair = pair_of(*outcome, etag);
  auto feed = messages::verify_and_parse_feed(pair->first, pair->second, env.public_key_hex);
  // Body and signature come from two requests, so a publication between them can yield a pair that
  // does not match. One unconditional refetch settles that, and also replaces a cached pair that
  // was refused; if it fails too, the error carries both reasons.
  if (!feed) {
    auto first_error = feed.error();
    auto again = fetch_feed_pair(client, url, sig_url, nullptr);
    if (!again) return std::unexpected(again.error());
    if (std::holds_alternative<FeedNotModifiedUncached>(*again))
      return std::unexpected(fmt::format("{}: refresh пары отклонён ({})", url, first_error));
    pair = pair_of(*again, etag);
    feed = messages::verify_and_parse_feed(pair->first, pair->second, env.public_key_hex);
    if (!feed)
      return std::unexpected(fmt::format("{}: пара не сошлась и на повторе: {}; {}", url, first_error, feed.error()));
  }
  Accepted accepted;
  accepted.revision = feed->revision;
  accepted.sha = crypto::sha256_hex(pair->first);
  // An early check against the state loaded at the start of the pass, which lets the next endpoint
  // be tried. commit repeats it on fresh state.
  if (auto refusal = rollback_refusal(state, accepted.revision, accepted.sha)) return std::unexpected(*refusal);
  accepted.entry = EndpointCache{url, etag, pair->second, crypto::base64_encode(pair->first), now};
  return accepted;
}

// Leaves out fetched_at_epoch: the same content fetched later would otherwise differ and force a
// write.
bool same_content(const EndpointCache& a, const EndpointCache& b) {
  return a.url == b.url && a.etag == b.etag && a.sig_hex == b.sig_hex && a.bytes_b64 == b.bytes_b64;
}

std::expected<MessageSnapshot, std::string> commit(const PublisherEnv& env, const std::filesystem::path& dir,
                                                   const Accepted& accepted) {
  auto state = load_feed_state(dir);
  if (!state) return std::unexpected(state.error());
  bool unchanged = state->highest_revision == accepted.revision && state->highest_sha256 == accepted.sha &&
                   std::any_of(state->endpoints.begin(), state->endpoints.end(),
                               [&](const EndpointCache& e) { return same_content(e, accepted.entry); });
  // Nothing to record, so neither the lock nor a write is needed. The stored entry keeps its
  // earlier fetch time.
  if (unchanged) {
    auto inbox = load_inbox(dir);
    if (!inbox) return std::unexpected(inbox.error());
    return message_feed_snapshot(*state, *inbox, env.public_key_hex, env.now(), env.app_version);
  }
  std::lock_guard lock(feed_state_lock());
  // Loaded again under the lock, because another commit may have raised the revision since; the
  // refusal check below must see that value.
  auto fresh = load_feed_state(dir);
  if (!fresh) return std::unexpected(fresh.error());
  if (auto refusal = rollback_refusal(*fresh, accepted.revision, accepted.sha)) return std::unexpected(*refusal);
  fresh->highest_revision = accepted.revision;
  fresh->highest_sha256 = accepted.sha;
  std::erase_if(fresh->endpoints, [&](const EndpointCache& e) { return e.url == accepted.entry.url; });
  // Measured after this URL's old entry is gone and before the new one is added. With 8 other URLs
  // the list grows to 9 and loses its front, the entry committed longest ago; with 7 it just grows
  // to 8.
  bool full = fresh->endpoints.size() >= kFeedCacheMaxUrls;
  fresh->endpoints.push_back(accepted.entry);
  if (full) fresh->endpoints.erase(fresh->endpoints.begin());
  auto inbox = load_inbox(dir);
  if (!inbox) return std::unexpected(inbox.error());
  // Built before the save, so an unreadable inbox returns above with message_feed.json unchanged.
  auto snapshot = message_feed_snapshot(*fresh, *inbox, env.public_key_hex, env.now(), env.app_version);
  if (auto saved = save_feed_state(dir, *fresh); !saved) return std::unexpected(saved.error());
  return snapshot;
}

}  // namespace

std::expected<FeedFetchOutcome, std::string> fetch_feed_pair(http::Client& client, const std::string& messages_url,
                                                             const std::string& signature_url,
                                                             const EndpointCache* candidate) {
  auto request = publisher_get(messages_url);
  if (candidate) request.headers.emplace_back("If-None-Match", candidate->etag);
  auto doc = get_capped(client, request, "messages", messages::kFeedMaxBytes, messages::kFeedMaxBytes);
  if (!doc) {
    if (doc.error().transport) return std::unexpected(fmt::format("messages недоступна ({}): {}", messages_url, doc.error().text));
    return std::unexpected(doc.error().text);
  }
  const auto& head = *doc->head;
  // Handled ahead of the success test, since 304 is not a success status. The signature is not
  // requested: the stored one belongs to the stored body.
  if (head.status == 304) {
    if (!candidate) return FeedNotModifiedUncached{};
    auto body = crypto::base64_decode(candidate->bytes_b64);
    if (!body) return std::unexpected("кэш endpoint'а повреждён");
    return FeedCached{*body, candidate->sig_hex, candidate->etag};
  }
  if (!is_success(head.status))
    return std::unexpected(fmt::format("messages недоступна ({}): HTTP {}", messages_url, head.status_text()));
  if (head.content_length && *head.content_length > messages::kFeedMaxBytes)
    return std::unexpected(
        fmt::format("messages {}: Content-Length {} > {}", messages_url, *head.content_length, messages::kFeedMaxBytes));
  std::string etag = usable_etag(head);

  auto sig = fetch_signature(client, signature_url);
  if (!sig) return std::unexpected(sig.error());
  return FeedFresh{doc->body, *sig, etag};
}

std::optional<messages::Feed> current_feed_from_cache(const FeedState& state, std::string_view public_key_hex) {
  if (state.highest_revision == 0) return std::nullopt;
  for (const auto& e : state.endpoints) {
    if (e.bytes_b64.size() > kCacheMaxB64) continue;
    auto body = crypto::base64_decode(e.bytes_b64);
    if (!body || body->size() > messages::kFeedMaxBytes) continue;
    // Endpoints may have cached different revisions. Only the body whose hash was recorded with
    // the highest revision counts, so an entry from a lagging endpoint is passed over.
    if (crypto::sha256_hex(*body) != state.highest_sha256) continue;
    if (auto feed = messages::verify_and_parse_feed(*body, e.sig_hex, public_key_hex)) return *feed;
  }
  return std::nullopt;
}

// Stays empty when the cache holds no current feed or no active message is left unhandled. Since
// `now` and the inbox take part, the result can change without a new feed.
MessageSnapshot message_feed_snapshot(const FeedState& state, const InboxState& inbox, std::string_view public_key_hex,
                                      std::int64_t now, std::string_view app_version) {
  MessageSnapshot snapshot;
  auto feed = current_feed_from_cache(state, public_key_hex);
  if (!feed) return snapshot;
  auto active = messages::active_messages(feed->messages, now, app_version);
  auto pending = messages::first_unhandled_message(active, inbox.seen_ids, inbox.deferred_pairs(), now);
  if (pending)
    snapshot.pending = PendingMessage{pending->id, pending->title, pending->body, pending->priority, pending->cta};
  return snapshot;
}

std::expected<MessageSnapshot, std::string> message_feed_pass(const PublisherEnv& env) {
  auto dir = env.data_dir();
  if (!dir) return std::unexpected("нет каталога конфига");
  auto endpoints = env.endpoints();
  if (endpoints.empty()) return std::unexpected("endpoint'ы ленты сообщений не заданы");
  auto state = load_feed_state(*dir);
  if (!state) return std::unexpected(state.error());
  if (!env.http) return std::unexpected("HTTP-клиент не создан");
  auto now = env.now();
  std::string last_error;
  for (const auto& endpoint : endpoints) {
    auto accepted = try_endpoint(env, *env.http, *state, endpoint, now);
    // The first accepted endpoint ends the pass, and an error from commit is returned as it is,
    // without trying the next one. If every endpoint fails, the last one's error is reported.
    if (accepted) return commit(env, *dir, *accepted);
    logf("messages", "endpoint {} не прошёл: {}", endpoint, accepted.error());
    last_error = accepted.error();
  }
  return std::unexpected(last_error);
}

void emit_message_snapshot(EventSink& events, const MessageSnapshot& snapshot) {
  if (auto r = emit_message_feed_changed(events, snapshot); !r)
    logf("messages", "событие {} не отправлено: {}", "message-feed-changed", r.error());
}

bool MessageFeedLoop::pass() {
  auto snapshot = message_feed_pass(env_);
  if (!snapshot) {
    logf("messages", "фоновая загрузка ленты не удалась: {}", snapshot.error());
    return false;
  }
  // emitted_ tells "nothing sent yet" from "last sent without a pending message", so the first
  // successful pass emits even when nothing is pending. A failed pass leaves both fields as they
  // were.
  if (!emitted_ || snapshot->pending != last_) {
    emitted_ = true;
    last_ = snapshot->pending;
    if (env_.events) emit_message_snapshot(*env_.events, *snapshot);
  }
  return true;
}

std::chrono::seconds message_feed_wait(bool succeeded, std::int64_t subsecond_nanos) {
  // The remainder runs from 0 to 3,600, which spreads the requests over an hour. For example,
  // 7,200 ns leaves 3,599, giving 4,199 s after a failure and 89,999 s after a success.
  return std::chrono::seconds((succeeded ? 86'400 : 600) + subsecond_nanos % 3'601);
}

// The parameters are taken by value so that they live in the coroutine's frame: the loop's memory
// must outlast each suspension, and a reference could dangle.
runtime::Task message_feed_loop(MessageFeedLoop loop, LoopSleeper sleep, std::function<std::int64_t()> nanos) {
  co_await sleep(std::chrono::seconds(300));
  while (true) {
    bool ok = loop.pass();
    co_await sleep(message_feed_wait(ok, nanos()));
  }
}

runtime::Task run_message_feed_loop(AppHandle app) {
  return message_feed_loop(MessageFeedLoop(publisher_env(app)), runtime_sleeper(), state_files::subsecond_nanos);
}

}  // namespace talvane
