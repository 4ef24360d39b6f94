/*
 * Turns the JSON text a page posts into a PageMessage or a short refusal. The byte limit is tested
 * before parsing; the depth and member limits and the call's name are tested during it, the name
 * through a callback given to the strict parser. Only a text that parsed whole has its kind and
 * fields examined.
 */
#include "platform/shell/page_message.h"

#include <optional>

#include <fmt/format.h>

#include "platform/text.h"

namespace talvane::shell {
namespace {

// How much of a name or of the reader's complaint a refusal repeats.
constexpr std::size_t kShownScalars = 48;

std::string shortened(std::string_view text) {
  std::string_view head = text::take_scalars(text, kShownScalars);
  return head.size() == text.size() ? std::string(text) : std::string(head) + "…";
}

}  // namespace

std::string oversized_message_error() {
  return fmt::format("сообщение страницы длиннее {} байт", kMaxPageMessageBytes);
}

std::string shown_name(std::string_view name) {
  // The limit counts bytes but the cut counts scalars: 40 Cyrillic letters take 80 bytes, over 64,
  // yet stay under 48 scalars and come out whole.
  return name.size() <= kMaxCallNameBytes ? std::string(name) : shortened(name);
}

json::Result<PageMessage> decode_page_message(std::string_view text, const NameCheck& admit) {
  if (text.size() > kMaxPageMessageBytes) return std::unexpected(oversized_message_error());
  std::optional<std::string> refusal;
  auto check_name = [&](std::string_view key, const json::Ordered& value) -> json::Result<void> {
    // A name that is not a string passes here; an invocation carrying one is refused after parsing
    // as a call without a name.
    if (key != "name" || !value.is_string()) return {};
    const std::string& name = value.get_ref<const std::string&>();
    json::Result<void> admitted;
    if (name.size() > kMaxCallNameBytes)
      admitted = std::unexpected(fmt::format("вызов {} отклонён: имя длиннее {} байт", shown_name(name), kMaxCallNameBytes));
    else if (admit)
      admitted = admit(name);
    if (!admitted) refusal = admitted.error();
    return admitted;
  };
  auto parsed = json::parse_strict(text, {.depth = kMaxPageMessageDepth, .members = kMaxPageMessageMembers}, check_name);
  // Tested before the parse result, so that a refused name is reported in its own words and not as
  // an unreadable message.
  if (refusal) return std::unexpected(std::move(*refusal));
  if (!parsed) return std::unexpected("сообщение страницы не читается: " + shortened(parsed.error()));
  if (!parsed->is_object()) return std::unexpected(std::string("сообщение страницы не читается"));
  auto& fields = *parsed;
  PageMessage message;
  auto kind = fields.find("kind");
  if (kind == fields.end() || !kind->is_string()) return std::unexpected(std::string("сообщение без вида"));
  if (*kind == "ready") {
    message.kind = PageMessage::Kind::Ready;
    return message;
  }
  if (*kind != "invoke") return std::unexpected(std::string("неизвестный вид сообщения"));
  auto name = fields.find("name");
  if (name == fields.end() || !name->is_string()) return std::unexpected(std::string("вызов без имени"));
  message.name = std::move(name->get_ref<std::string&>());
  auto args = fields.find("args");
  // A call without args gets an empty object; a value that is present is taken whatever its type.
  message.args = args == fields.end() ? json::Ordered::object() : std::move(*args);
  return message;
}

}  // namespace talvane::shell
