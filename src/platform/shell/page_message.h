// What a page posts through the bridge, read within bounds.
//
// A message is JSON text: {"kind":"invoke","name":…,"args":{…}} or
// {"kind":"ready"}. Its bounds stand far above what the pages send (the
// largest, a settings save, is a few KB, five levels deep, with a few dozen
// members), so that a page, whatever it sends, costs the program little: a
// longer text is refused before a byte of it is read, a deeper or larger
// one as soon as the reader meets the level or member too many, and an
// invocation's name is answered as soon as it has been read, before the
// arguments that follow it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace talvane::shell {

inline constexpr std::size_t kMaxPageMessageBytes = 1024 * 1024;
inline constexpr std::size_t kMaxPageMessageDepth = 32;
inline constexpr std::size_t kMaxPageMessageMembers = 4096;
// No command or operation name is near this long.
inline constexpr std::size_t kMaxCallNameBytes = 64;

struct PageMessage {
  enum class Kind { Invoke, Ready };
  Kind kind = Kind::Invoke;
  std::string name;
  json::Ordered args;
};

// The refusal of a text longer than kMaxPageMessageBytes (the courier's
// too: bridge.cpp).
std::string oversized_message_error();

// Asked about the name of a call as soon as it has been read; its error
// is the message's refusal.
using NameCheck = std::function<json::Result<void>(std::string_view name)>;

// Reads a message in time and memory proportional to its text, within the
// bounds above. Every error is short: a name is shown by its beginning only.
json::Result<PageMessage> decode_page_message(std::string_view text, const NameCheck& admit = {});

// A call's name as refusals show it: whole when it is short, else its
// beginning and "…".
std::string shown_name(std::string_view name);

}  // namespace talvane::shell
