// What a page posts through the bridge is read within bounds, whatever it
// holds: the text's size, its depth and its members, and the call's name,
// which is answered before the arguments that follow it are read.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/shell/bridge.h"
#include "support/shell_fixture.h"

namespace talvane {
namespace {

using shell::kMaxPageMessageBytes;
using shell::kMaxPageMessageDepth;
using shell::kMaxPageMessageMembers;
using testing::ShellFixture;

// A call the pill may make, with `args` (JSON text) as its arguments.
std::string pill_call(std::string_view args, std::string_view name = "cmd_recording_state") {
  return fmt::format(R"({{"kind":"invoke","name":"{}","args":{}}})", name, args);
}

// A call padded to exactly `size` bytes.
std::string call_of_size(std::size_t size) {
  const std::string empty = pill_call(R"({"pad":""})");
  return pill_call(fmt::format(R"({{"pad":"{}"}})", std::string(size - empty.size(), 'x')));
}

// Arguments whose value is `levels` arrays one inside the other: the
// message is two levels more (itself and the arguments).
std::string call_of_depth(std::size_t levels) {
  const std::size_t arrays = levels - 2;
  return pill_call(fmt::format(R"({{"a":{}0{}}})", std::string(arrays, '['), std::string(arrays, ']')));
}

// Members in all: the message's three, the arguments' one and the array's.
std::string call_of_members(std::size_t members) {
  std::string array = "[";
  for (std::size_t i = 0; i < members - 4; ++i) array += i ? ",0" : "0";
  return pill_call(fmt::format(R"({{"a":{}]}})", array));
}

TEST(PageMessages, BoundsAreKeptAtTheBoundAndRefusedOneOver) {
  ShellFixture f;
  ASSERT_EQ(f.start(), 0);
  struct Case {
    std::string what;
    std::string text;
    std::string error;  // empty: the call is answered
  };
  const Case cases[] = {
      {"size", call_of_size(kMaxPageMessageBytes), ""},
      {"size + 1", call_of_size(kMaxPageMessageBytes + 1), "сообщение страницы длиннее 1048576 байт"},
      {"depth", call_of_depth(kMaxPageMessageDepth), ""},
      {"depth + 1", call_of_depth(kMaxPageMessageDepth + 1),
       "сообщение страницы не читается: JSON nested deeper than 32 levels"},
      {"members", call_of_members(kMaxPageMessageMembers), ""},
      {"members + 1", call_of_members(kMaxPageMessageMembers + 1),
       "сообщение страницы не читается: JSON holds more than 4096 members"},
      {"name of 64 bytes", pill_call("{}", std::string(64, 'n')),
       fmt::format("команда {} не разрешена окну «recording»", std::string(64, 'n'))},
      {"name of 65 bytes", pill_call("{}", std::string(65, 'n')),
       fmt::format("вызов {}… отклонён: имя длиннее 64 байт", std::string(48, 'n'))},
      {"repeated member", R"({"kind":"invoke","name":"cmd_recording_state","args":{},"args":{}})",
       "сообщение страницы не читается: duplicate field `args`"},
  };
  for (const auto& c : cases) {
    auto reply = f.shell.post_message("recording", c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(reply) << c.what << ": " << reply.error();
      EXPECT_EQ(*reply, "false") << c.what;
    } else {
      ASSERT_FALSE(reply) << c.what;
      EXPECT_EQ(reply.error(), c.error) << c.what;
    }
  }
}

// A refused name is answered as soon as it is read: the arguments after it
// (here not even JSON) are never read. Every refusal repeats at most the
// beginning of a name, however long the name.
TEST(PageMessages, ARefusedNameIsAnsweredBeforeItsArguments) {
  ShellFixture f;
  ASSERT_EQ(f.start(), 0);
  const std::string unreadable = R"({"kind":"invoke","name":"cmd_get_config","args":{"a": not JSON)";
  auto refused = f.shell.post_message("recording", unreadable);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "команда cmd_get_config не разрешена окну «recording»");
  auto foreign = f.shell.post_message("main", unreadable, false);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "вызов не из страницы приложения отклонён");
  // The settings page may make that call: only then are the arguments read.
  auto unread = f.shell.post_message("main", unreadable);
  ASSERT_FALSE(unread);
  EXPECT_TRUE(unread.error().starts_with("сообщение страницы не читается: ")) << unread.error();

  const std::string long_name(200'000, 'c');
  const std::string long_utf8 = "команда" + std::string(100'000, 'x');
  for (const std::string& name : {long_name, long_utf8, "cmd_" + long_name, "event." + long_name}) {
    for (const char* window : {"main", "recording"}) {
      auto reply = f.shell.post_message(window, pill_call("{}", name));
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), fmt::format("вызов {} отклонён: имя длиннее 64 байт", shell::shown_name(name)));
      EXPECT_LE(reply.error().size(), 200u) << reply.error();
    }
    // Through the call route as well (the headless shell's direct invoke).
    auto direct = f.shell.invoke("recording", name);
    ASSERT_FALSE(direct);
    EXPECT_LE(direct.error().size(), 200u) << direct.error();
  }
}

// The courier answers a message longer than the back end reads with the
// back end's own refusal, so the program never receives it.
TEST(PageMessages, TheCourierKeepsTheSameSizeBound) {
  const std::string_view courier = shell::bridge_courier_script();
  EXPECT_NE(courier.find(fmt::format("var limit = {};", kMaxPageMessageBytes)), std::string_view::npos);
  EXPECT_NE(courier.find(json::quote(shell::oversized_message_error())), std::string_view::npos);
}

}  // namespace
}  // namespace talvane
