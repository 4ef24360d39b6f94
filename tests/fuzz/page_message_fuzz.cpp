// The reader of what a page posts through the bridge. Whatever the text: a
// refusal is short; the name of every call read was offered to the check
// before the call was accepted, within its bound; a call whose name the
// check refuses is never read; what is read keeps within the message's
// bounds and reads back the same.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "fuzz_support.h"
#include "platform/shell/page_message.h"

using namespace talvane;

namespace {

// Depth and members of a value, the value itself counted as one level.
void measure(const json::Ordered& value, std::size_t level, std::size_t& depth, std::size_t& members) {
  if (!value.is_object() && !value.is_array()) return;
  depth = std::max(depth, level);
  for (const auto& element : value) {
    ++members;
    measure(element, level + 1, depth, members);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  std::string offered;
  shell::NameCheck admit = [&](std::string_view name) -> json::Result<void> {
    fuzz::require(name.size() <= shell::kMaxCallNameBytes);
    offered = name;
    if (name.starts_with("cmd_refused")) return std::unexpected("команда " + shell::shown_name(name) + " отклонена");
    return {};
  };
  auto message = shell::decode_page_message(text, admit);
  if (!message) {
    fuzz::require(message.error().size() <= 320);
    return 0;
  }
  if (message->kind == shell::PageMessage::Kind::Ready) return 0;
  fuzz::require(message->name == offered);
  fuzz::require(!message->name.starts_with("cmd_refused"));
  // The arguments sit one level and at least three members inside the message.
  std::size_t depth = 0, members = 0;
  measure(message->args, 1, depth, members);
  fuzz::require(depth + 1 <= shell::kMaxPageMessageDepth);
  fuzz::require(members + 3 <= shell::kMaxPageMessageMembers);
  auto again = json::parse_strict(json::write_compact(message->args));
  fuzz::require(again.has_value() && json::write_compact(*again) == json::write_compact(message->args));
  return 0;
}
