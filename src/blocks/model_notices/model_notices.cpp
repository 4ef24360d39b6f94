/*
 * Keeps signed copies of the publisher's model catalog and works out from them which single model
 * version to offer the user. ModelNoticeLoop::pass fetches a catalog, merges it into the stored
 * notice state, shows a pop-up once per recorded version and sends an event when the pending
 * notice changes. compute_model_notice makes the choice from cached data alone, so status queries
 * and user actions need no network. Code that changes the state loads it afresh under
 * model_notice_lock and saves it before letting go; reads for display take no lock.
 */
#include "blocks/model_notices/model_notices.h"

#include <algorithm>

#include <fmt/format.h>

#include "blocks/models/catalog.h"
#include "blocks/publisher/state_files.h"
#include "lib/log.h"
#include "platform/crypto.h"

namespace talvane {
namespace {

constexpr std::size_t kCatalogMax = 65'536;
constexpr std::int64_t kReuseMaxAge = 86'399;

// For reading only. An unreadable file gives an empty state here, while the code that saves calls
// load_notice_state itself and stops on an error, so a damaged file is not overwritten with
// defaults.
NoticeState load_for_display(const std::filesystem::path& dir) {
  auto state = load_notice_state(dir);
  if (state) return *state;
  logf("notices", "model_notices.json не читается ({}) — дефолт БЕЗ записи", state.error());
  return NoticeState{};
}

// The pointer refers into state.endpoints, so it is good only while that state lives and the
// vector is unchanged.
const EndpointCache* cached_for(const NoticeState& state, const std::string& url) {
  for (const auto& e : state.endpoints)
    if (e.url == url) return &e;
  return nullptr;
}

// Puts the id in quotes with a backslash before each quote or backslash inside, so a"b becomes
// "a\"b". The doubled braces in the format string print as single ones.
std::string notice_text(const PendingModelNotice& p) {
  std::string id = "\"";
  for (char c : p.id) {
    if (c == '"' || c == '\\') id += '\\';
    id += c;
  }
  id += '"';
  return fmt::format("ModelNoticePending {{ id: {}, version: {} }}", id, p.version);
}

std::string pending_text(const std::optional<PendingModelNotice>& p) { return p ? "Some(" + notice_text(*p) + ")" : "None"; }

}  // namespace

// Gives the catalog URL first and its signature URL second. The catalog URL is also the key of the
// cache entry, so building it differently would leave stored entries unmatched.
std::pair<std::string, std::string> catalog_pair_urls(const std::string& endpoint) {
  std::string base = endpoint_base_url(endpoint);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return {fmt::format("{}/{}", base, "models.json"), fmt::format("{}/{}", base, "models.json.sig")};
}

// Decides whether a cached entry may back a conditional request. Size and signature are checked
// again with the current key, so after a key change or damage to the cache the request goes out
// without an ETag and asks for the full document.
std::optional<EndpointCache> reusable_catalog_entry(const EndpointCache* entry, std::string_view key,
                                                    std::int64_t now) {
  if (!entry || entry->etag.empty()) return std::nullopt;
  auto age = now - entry->fetched_at_epoch;
  // A negative age means the clock has moved back since the fetch. An entry 86399 seconds old can
  // still be used; at 86400 it cannot.
  if (age < 0 || age > kReuseMaxAge) return std::nullopt;
  auto body = crypto::base64_decode(entry->bytes_b64);
  if (!body || body->size() > kCatalogMax) return std::nullopt;
  if (!verify_signature_hex(key, *body, entry->sig_hex)) return std::nullopt;
  return *entry;
}

// Returns a verified pair and stores nothing; saving it is left to the caller. The cached entry
// may be null.
std::expected<EndpointCache, std::string> fetch_catalog_pair(http::Client& client, const std::string& catalog_url,
                                                             const std::string& signature_url,
                                                             const EndpointCache* cached, std::string_view key,
                                                             std::int64_t now, bool conditional) {
  std::optional<EndpointCache> candidate;
  if (conditional) candidate = reusable_catalog_entry(cached, key, now);
  auto request = publisher_get(catalog_url);
  if (candidate) request.headers.emplace_back("If-None-Match", candidate->etag);
  auto doc = get_capped(client, request, "catalog", kCatalogMax, kCatalogMax);
  if (!doc) {
    if (doc.error().transport) return std::unexpected(fmt::format("catalog недоступен ({}): {}", catalog_url, doc.error().text));
    return std::unexpected(doc.error().text);
  }
  const auto& head = *doc->head;
  // On 304 the cached entry is returned unchanged, with its old fetch time. pass can therefore
  // recognise it as already stored, and the entry still ages until a full download replaces it.
  if (head.status == 304) {
    if (candidate) {
      // The decode cannot fail here, because reusable_catalog_entry has already decoded the same
      // text.
      auto models = parse_catalog(*crypto::base64_decode(candidate->bytes_b64));
      if (!models) return std::unexpected(models.error());
      return *candidate;
    }
    // The repeat passes false, which leaves candidate empty, so a second 304 reaches the error
    // below and there is at most one repeat.
    if (conditional) return fetch_catalog_pair(client, catalog_url, signature_url, cached, key, now, false);
    return std::unexpected(fmt::format("catalog {}: 304 без валидного кэша при безусловном GET", catalog_url));
  }
  if (!is_success(head.status))
    return std::unexpected(fmt::format("catalog недоступен ({}): HTTP {}", catalog_url, head.status_text()));
  if (head.content_length && *head.content_length > kCatalogMax)
    return std::unexpected(fmt::format("catalog {}: Content-Length {} > {}", catalog_url, *head.content_length, kCatalogMax));

  auto sig = fetch_signature(client, signature_url);
  if (!sig) return std::unexpected(sig.error());
  std::string signature = *sig;
  // Checking the signature before parse_catalog keeps unverified bytes away from the parser.
  if (!verify_signature_hex(key, doc->body, signature))
    return std::unexpected("подпись models.json неверна — каталог отклонён, кэш не тронут");
  // Parsing serves only as a check here and the models are dropped. The raw bytes are cached,
  // since the signature matches nothing else.
  if (auto models = parse_catalog(doc->body); !models) return std::unexpected(models.error());
  return EndpointCache{catalog_url, usable_etag(head), signature, crypto::base64_encode(doc->body), now};
}

// Takes the first endpoint, in list order, whose cached catalog passes every check, then returns
// the first compatible model that is not installed at that version or higher, not seen and not
// deferred. An empty result means either no usable catalog or nothing to offer.
std::optional<PendingModelNotice> compute_model_notice(const NoticeState& state,
                                                       const std::vector<std::string>& endpoints,
                                                       std::string_view key, const std::vector<ModelEntry>& installed,
                                                       std::string_view app_version, std::int64_t now) {
  std::optional<std::vector<CatalogModel>> catalog;
  for (const auto& endpoint : endpoints) {
    auto url = catalog_pair_urls(endpoint).first;
    const EndpointCache* entry = cached_for(state, url);
    if (!entry) continue;
    auto body = crypto::base64_decode(entry->bytes_b64);
    // Starts as an error, so a body that fails decoding, size or signature is skipped the same way
    // as one that fails to parse.
    std::expected<std::vector<CatalogModel>, std::string> models = std::unexpected(std::string());
    if (body && body->size() <= kCatalogMax && verify_signature_hex(key, *body, entry->sig_hex))
      models = parse_catalog(*body);
    if (!models) {
      logf("notices", "кэш {}: подпись/размер/байты невалидны", url);
      continue;
    }
    catalog = std::move(*models);
    // Catalogs are not merged: once one is usable, later endpoints are not consulted, even if it
    // offers nothing new.
    break;
  }
  if (!catalog) return std::nullopt;
  for (const auto& m : compatible_models(*catalog, app_version)) {
    // have_any tells a model that is not installed from one installed as version 0. With versions
    // 2 and 3 installed, highest is 3, so catalog version 3 is skipped and 4 is offered.
    bool have_any = false;
    std::uint32_t highest = 0;
    for (const auto& e : installed)
      if (e.id == m.id) {
        have_any = true;
        highest = std::max(highest, e.version);
      }
    if (have_any && m.version <= highest) continue;
    // Seen and deferred entries match on both id and version, so a newer version of the same model
    // is offered again.
    if (std::any_of(state.seen.begin(), state.seen.end(),
                    [&](const NoticeSeen& s) { return s.id == m.id && s.version == m.version; }))
      continue;
    if (std::any_of(state.deferred.begin(), state.deferred.end(), [&](const NoticeDeferred& d) {
          return d.id == m.id && d.version == m.version && d.until_epoch > now;
        }))
      continue;
    return PendingModelNotice{m.id, m.version};
  }
  return std::nullopt;
}

std::optional<PendingModelNotice> model_notice_snapshot(const PublisherEnv& env) {
  auto dir = env.data_dir();
  if (!dir) return std::nullopt;
  auto endpoints = env.endpoints();
  auto state = load_for_display(*dir);
  auto installed = load_manifest(*dir).models;
  return compute_model_notice(state, endpoints, env.public_key_hex, installed, env.app_version, env.now());
}

// An empty pending is sent too, which tells listeners that no notice remains. A failed send is
// only logged.
void notify_model_notice_changed(const PublisherEnv& env, const std::optional<PendingModelNotice>& pending) {
  if (!env.events) return;
  if (auto r = emit_model_notice_changed(*env.events, ModelNoticeSnapshot{pending}); !r)
    logf("notices", "событие {} не отправлено: {}", "model-notice-changed", r.error());
}

// An early return, such as when no endpoint succeeds, skips the event and leaves sent_ and last_
// alone, so the last announced notice stands until a later pass completes.
void ModelNoticeLoop::pass() {
  auto dir = env_.data_dir();
  if (!dir) return;
  auto endpoints = env_.endpoints();
  if (endpoints.empty()) return;
  auto now = env_.now();
  auto state = load_for_display(*dir);
  if (!env_.http) {
    log_line("notices", "клиент не создан: нет HTTP-клиента");
    return;
  }
  std::optional<EndpointCache> pair;
  std::string last_error;
  for (const auto& endpoint : endpoints) {
    auto [url, sig_url] = catalog_pair_urls(endpoint);
    auto fetched = fetch_catalog_pair(*env_.http, url, sig_url, cached_for(state, url), env_.public_key_hex, now, true);
    if (fetched) {
      pair = std::move(*fetched);
      break;
    }
    logf("notices", "endpoint {} не прошёл: {}", endpoint, fetched.error());
    last_error = fetched.error();
  }
  if (!pair) {
    logf("notices", "фоновая проверка не удалась: {}", last_error);
    return;
  }

  std::optional<PendingModelNotice> pending;
  // Equality includes the fetch time, so this normally matches only a pair reused after a 304. A
  // new download carries a new time and is saved even when its bytes are the same.
  if (std::find(state.endpoints.begin(), state.endpoints.end(), *pair) != state.endpoints.end()) {
    pending = model_notice_snapshot(env_);
  } else {
    auto installed = load_manifest(*dir).models;
    std::lock_guard lock(model_notice_lock());
    // The fetch ran without the lock, and a user action may have saved seen or deferred entries
    // meanwhile. Saving the earlier state would undo them.
    auto fresh = load_notice_state(*dir);
    if (!fresh) {
      logf("notices", "state не прочитан/не записан: {}", fresh.error());
      return;
    }
    auto it = std::find_if(fresh->endpoints.begin(), fresh->endpoints.end(),
                           [&](const EndpointCache& e) { return e.url == pair->url; });
    // Replacing by URL keeps a single entry for each catalog.
    if (it != fresh->endpoints.end()) {
      *it = *pair;
    } else {
      add_with_limit(fresh->endpoints, *pair, kNoticeMaxEndpoints);
    }
    pending = compute_model_notice(*fresh, endpoints, env_.public_key_hex, installed, env_.app_version, env_.now());
    // When saving fails the pass ends here, so neither a pop-up nor an event follows from a state
    // that was not stored.
    if (auto saved = save_notice_state(*dir, *fresh); !saved) {
      logf("notices", "state не прочитан/не записан: {}", saved.error());
      return;
    }
  }

  if (pending) {
    auto current = load_for_display(*dir);
    bool notified = std::any_of(current.notified.begin(), current.notified.end(), [&](const NoticeSeen& s) {
      return s.id == pending->id && s.version == pending->version;
    });
    if (!notified) {
      // The notice is worked out again just before the pop-up, because the user may have dealt
      // with it or installed the model since.
      auto again = model_notice_snapshot(env_);
      if (again != pending) {
        logf("notices", "pending {} v{} уже не актуален — pop-up пропущен", pending->id, pending->version);
      } else {
        if (env_.notify) env_.notify(fmt::format("Доступна модель {} v{}. Настройки → Обновления", pending->id, pending->version));
        // The pop-up is shown before this lock is taken and recorded afterwards. If the record is
        // not saved, a later pass can show the same pop-up again.
        std::lock_guard lock(model_notice_lock());
        auto fresh = load_notice_state(*dir);
        if (!fresh) {
          logf("notices", "notified не сохранён: {}", fresh.error());
        } else {
          NoticeSeen entry{pending->id, pending->version};
          if (std::find(fresh->notified.begin(), fresh->notified.end(), entry) == fresh->notified.end())
            add_with_limit(fresh->notified, entry, kNoticeMaxSeen);
          if (auto saved = save_notice_state(*dir, *fresh); !saved) logf("notices", "notified не сохранён: {}", saved.error());
        }
      }
    }
  }

  // sent_ forces an event on the first completed pass, even when nothing is pending and the
  // comparison with last_ would show no change.
  if (!sent_ || pending != last_) {
    sent_ = true;
    last_ = pending;
    notify_model_notice_changed(env_, pending);
  }
}

// For a non-negative input the remainder is 0 to 60, so the wait is 600 to 660 seconds; 125 gives
// 3 and a wait of 603.
std::chrono::seconds model_notice_wait(std::int64_t subsecond_nanos) {
  return std::chrono::seconds(600 + subsecond_nanos % 61);
}

// The parameters are taken by value so that the coroutine owns them across its suspensions. The
// loop object must be the same one in each turn, since it remembers the last notice sent.
runtime::Task model_notice_loop(ModelNoticeLoop loop, LoopSleeper sleep, std::function<std::int64_t()> nanos) {
  co_await sleep(std::chrono::seconds(60));
  while (true) {
    loop.pass();
    co_await sleep(model_notice_wait(nanos()));
  }
}

runtime::Task run_model_notice_loop(AppHandle app) {
  return model_notice_loop(ModelNoticeLoop(publisher_env(app)), runtime_sleeper(), state_files::subsecond_nanos);
}

ModelNoticeSnapshot cmd_model_notice_status(const PublisherEnv& env) { return {model_notice_snapshot(env)}; }

// Marks a notice as seen, or puts it off when seen is false, and returns the notice that is
// pending next.
std::expected<std::optional<PendingModelNotice>, std::string> apply_model_notice_action(const PublisherEnv& env,
                                                                                        const std::string& id,
                                                                                        std::uint32_t version,
                                                                                        bool seen) {
  auto dir = env.data_dir();
  if (!dir) return std::unexpected("нет каталога конфига");
  auto endpoints = env.endpoints();
  auto installed = load_manifest(*dir).models;
  auto now = env.now();
  std::optional<PendingModelNotice> after;
  {
    // Held from load to save, so the notice checked below is the one changed and no other writer
    // that takes this lock can come between.
    std::lock_guard lock(model_notice_lock());
    auto state = load_notice_state(*dir);
    if (!state) return std::unexpected(state.error());
    auto current = compute_model_notice(*state, endpoints, env.public_key_hex, installed, env.app_version, now);
    // The action applies only to the notice pending now. If the user answers version 3 while the
    // state already offers version 4, an error comes back and nothing is written.
    if (!current || current->id != id || current->version != version)
      return std::unexpected(fmt::format("снимок уведомления устарел (ожидался {}, есть {})",
                                         notice_text(PendingModelNotice{id, version}),
                                         pending_text(current)));
    if (seen) {
      NoticeSeen entry{id, version};
      if (std::find(state->seen.begin(), state->seen.end(), entry) == state->seen.end())
        add_with_limit(state->seen, entry, kNoticeMaxSeen);
    } else {
      // An expired deferral for this version may still be listed; removing it first leaves one
      // entry with the new time.
      std::erase_if(state->deferred, [&](const NoticeDeferred& d) { return d.id == id && d.version == version; });
      add_with_limit(state->deferred, NoticeDeferred{id, version, now + kNoticeDeferSeconds}, kNoticeMaxDeferred);
    }
    // Computed from the changed state, so if two models were waiting, marking the first as seen
    // returns the second.
    after = compute_model_notice(*state, endpoints, env.public_key_hex, installed, env.app_version, now);
    if (auto saved = save_notice_state(*dir, *state); !saved) return std::unexpected(saved.error());
  }
  // Sent after the lock is released and only once the save has succeeded.
  notify_model_notice_changed(env, after);
  return after;
}

// Sends the current notice whether or not it changed, and leaves the loop's memory alone, so the
// loop may send the same value again.
void refresh_model_notice(const PublisherEnv& env) { notify_model_notice_changed(env, model_notice_snapshot(env)); }

}  // namespace talvane
