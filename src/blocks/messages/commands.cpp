/*
 * Answers which message is pending and applies the user's action to it. Both commands load the
 * feed state and the inbox from the data directory and let message_feed_snapshot work out the
 * pending message. The action changes and saves only the inbox, then sends the new snapshot as an
 * event.
 */
#include "blocks/messages/commands.h"

#include <mutex>

#include <fmt/format.h>

#include "blocks/messages/feed.h"
#include "blocks/models/catalog.h"
#include "lib/log.h"

namespace talvane {
namespace {

// One mutex for the process, created on first use. It is not the one that guards feed commits, so
// a feed pass can rewrite message_feed.json while an action runs.
std::mutex& message_action_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

MessageSnapshot cmd_message_status(const PublisherEnv& env) {
  auto dir = env.data_dir();
  if (!dir) return {};
  auto now = env.now();
  auto state = load_feed_state(*dir);
  if (!state) {
    logf("messages", "message_feed.json не читается ({}) — pending:null", state.error());
    return {};
  }
  auto inbox = load_inbox(*dir);
  if (!inbox) {
    logf("messages", "message_inbox.json не читается ({}) — pending:null", inbox.error());
    return {};
  }
  return message_feed_snapshot(*state, *inbox, env.public_key_hex, now, env.app_version);
}

std::expected<MessageSnapshot, std::string> apply_message_action(const PublisherEnv& env, const std::string& id,
                                                                 MessageAction action) {
  auto dir = env.data_dir();
  if (!dir) return std::unexpected("нет каталога конфига");
  auto now = env.now();
  MessageSnapshot snapshot;
  {
    // Held from load to save, so two actions cannot overwrite each other's inbox change.
    std::lock_guard lock(message_action_lock());
    auto inbox = load_inbox(*dir);
    if (!inbox) return std::unexpected(inbox.error());
    auto state = load_feed_state(*dir);
    if (!state) return std::unexpected(state.error());
    auto pending = message_feed_snapshot(*state, *inbox, env.public_key_hex, now, env.app_version).pending;
    // The pending message is worked out afresh, so an action on an outdated page is refused: with
    // "b" pending now, a click on "a" changes nothing.
    if (!pending || pending->id != id)
      return std::unexpected(fmt::format("снимок сообщения устарел (ожидался {}, есть {})", debug_quote(id),
                                         pending ? "Some(" + debug_quote(pending->id) + ")" : std::string("None")));
    if (action == MessageAction::Defer) {
      if (auto r = defer_message(*inbox, id, now); !r) return std::unexpected(r.error());
    } else {
      if (auto r = mark_message_seen(*inbox, id); !r) return std::unexpected(r.error());
    }
    // Loaded again because a feed commit may have landed since the first load; the inbox stays the
    // copy changed above.
    state = load_feed_state(*dir);
    if (!state) return std::unexpected(state.error());
    snapshot = message_feed_snapshot(*state, *inbox, env.public_key_hex, now, env.app_version);
    if (auto saved = save_inbox(*dir, *inbox); !saved) return std::unexpected(saved.error());
  }
  // Sent after the lock is released and only once the inbox is saved; a failed save returns before
  // this.
  if (env.events) emit_message_snapshot(*env.events, snapshot);
  return snapshot;
}

}  // namespace talvane
