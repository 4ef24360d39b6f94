// Named events to the pages, and the snapshot payloads that the settings
// page also receives from its query commands.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/event_sink.h"
#include "platform/json.h"

namespace talvane {

// Letters and digits (Unicode), '-', '/', ':' and '_'; the empty name passes.
bool is_valid_event_name(std::string_view name);

// Checks the name, then hands the compact payload text to every listener.
std::expected<void, std::string> emit_text(EventSink& sink, std::string_view event, std::string_view payload);
// The same for a JSON value (objects of json::Value keep their keys sorted).
std::expected<void, std::string> emit_json(EventSink& sink, std::string_view event, const json::Value& payload);
std::expected<void, std::string> emit_json(EventSink& sink, std::string_view event, const json::Ordered& payload);

struct Cta {
  std::string kind;  // "open_updates" or "open_appearance"
  bool operator==(const Cta&) const = default;
};

struct PendingMessage {
  std::string id;
  std::string title;
  std::string body;
  std::uint8_t priority = 0;
  std::optional<Cta> cta;
  bool operator==(const PendingMessage&) const = default;
};

struct MessageSnapshot {
  std::optional<PendingMessage> pending;
};

struct PendingModelNotice {
  std::string id;
  std::uint32_t version = 0;
  bool operator==(const PendingModelNotice&) const = default;
};

struct ModelNoticeSnapshot {
  std::optional<PendingModelNotice> pending;
};

// The `pending` member's value in compact form.
std::string write_message_snapshot(const MessageSnapshot& snapshot);
std::string write_model_notice_snapshot(const ModelNoticeSnapshot& snapshot);
// The whole payload: {"pending":...}.
std::string message_snapshot_payload(const MessageSnapshot& snapshot);
std::string model_notice_snapshot_payload(const ModelNoticeSnapshot& snapshot);

std::expected<void, std::string> emit_message_feed_changed(EventSink& sink, const MessageSnapshot& snapshot);
std::expected<void, std::string> emit_model_notice_changed(EventSink& sink, const ModelNoticeSnapshot& snapshot);

// A call-to-action kind: only the two kinds the pages act on.
json::Result<std::string> read_cta_kind(const json::Ordered& v);
// null → none; otherwise an object with a required `kind`.
json::Result<void> read(const json::Ordered& v, std::optional<Cta>& out);

}  // namespace talvane
