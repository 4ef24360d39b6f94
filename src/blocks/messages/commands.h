// The settings page's message commands: the pending message, and
// acknowledging it or putting it off for a week.
#pragma once

#include <expected>
#include <string>

#include "blocks/publisher/fetch.h"
#include "lib/events.h"

namespace talvane {

// Never an error: an unreadable state file is logged and shows nothing.
MessageSnapshot cmd_message_status(const PublisherEnv& env);

enum class MessageAction { Seen, Defer };
// Only for the message pending right now; writes message_inbox.json under
// the message action lock and sends `message-feed-changed`.
std::expected<MessageSnapshot, std::string> apply_message_action(const PublisherEnv& env, const std::string& id,
                                                                 MessageAction action);

}  // namespace talvane
