/*
 * Checks JSON reading and writing by passing text through parse_strict or parse_reply into a
 * value, then writing it back for a byte comparison or reading it into typed integers and struct
 * members. The strict reader refuses repeated keys and a byte-order mark, while the reply reader
 * keeps the last of the repeated keys and skips the mark; both stop at the same default depth.
 * Failures come back as text in the result, and many tests compare that text exactly, so rewording
 * a message breaks them. The tests share no state and can run in any order.
 */
#include "platform/json.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace talvane::json {
namespace {

// Whole numbers keep a ".0", so they read back as floating-point values. The exponent form begins
// between 1e15 and 1e16 for large values and between 1e-5 and 1e-6 for small ones. NaN and the
// infinities become null because JSON has no numbers for them.
TEST(FormatFloat, ShortestRoundTripForms) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},          {0.1, "0.1"},          {2.0, "2.0"},
      {-2.5, "-2.5"},        {0.0, "0.0"},          {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},                 {1e16, "1e16"},
      {1.5e16, "1.5e16"},    {123456.789, "123456.789"},
      {1e-5, "0.00001"},     {1.25e-5, "0.0000125"}, {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},    {0.3, "0.3"},          {1.0 / 3.0, "0.3333333333333333"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.text;
}

TEST(ParseStrict, RejectsWhatThePlainParserWouldAccept) {
  const char* invalid[] = {
      "\xEF\xBB\xBF{}",            // byte-order mark
      "{\"a\":1,\"a\":2}",         // repeated key
      "{\"x\":{\"b\":1,\"b\":1}}",  // repeated key in a nested object
      "{} {}",                     // a second value
      "{}x",                       // trailing text
      "{\"s\":\"\xFF\"}",          // invalid UTF-8 in a string
      "",                          // nothing
      "{\"a\":1,}",                // trailing comma
  };
  for (const char* text : invalid) EXPECT_FALSE(parse_strict(text)) << text;
  // Spaces, tabs and line ends around the single value are allowed; only other trailing text is
  // refused.
  EXPECT_TRUE(parse_strict(" {\"a\":[1,2]} \r\n\t"));
}

// `levels` arrays or objects, one inside the other.
std::string nested(std::size_t levels, bool objects) {
  std::string out;
  // With two levels this gives [[1]] for arrays and {"a":{"a":1}} for objects, with no spaces, so
  // compact output can equal the input.
  for (std::size_t i = 0; i < levels; ++i) out += objects ? "{\"a\":" : "[";
  out += "1";
  out += std::string(levels, objects ? '}' : ']');
  return out;
}

TEST(Nesting, DeeperThanTheLimitIsRefusedByBothReaders) {
  for (bool objects : {false, true}) {
    // The first two depths pin the exact edge. The last is deep enough that a reader recursing
    // once per level without a bound could exhaust the stack before reporting anything.
    for (std::size_t levels : {kMaxDepth, kMaxDepth + 1, std::size_t{100000}}) {
      auto text = nested(levels, objects);
      auto strict = parse_strict(text);
      auto reply = parse_reply(text);
      if (levels <= kMaxDepth) {
        // Streamed operands are evaluated only when the check fails, so error() is not called on a
        // result that holds a value.
        ASSERT_TRUE(strict) << strict.error();
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(write_compact(*strict), text);
        EXPECT_EQ(write_compact(*reply), text);
      } else {
        ASSERT_FALSE(strict) << levels;
        ASSERT_FALSE(reply) << levels;
        EXPECT_EQ(strict.error(), "JSON nested deeper than 128 levels");
        EXPECT_EQ(reply.error(), "JSON nested deeper than 128 levels");
      }
    }
  }
  // Depth counts open containers, not containers seen.
  // fmt, not string concatenation: GCC 12 at -O3 warns (-Wrestrict) about that.
  std::string wide = fmt::format("[{},{}]", nested(kMaxDepth - 1, false), nested(kMaxDepth - 1, true));
  // The outer array adds one level to branches of 127, which makes exactly 128 open at the deepest
  // point, although 255 containers are opened in total.
  EXPECT_TRUE(parse_strict(wide));
}

TEST(ParseReply, KeepsThePlainGrammar) {
  // The later value wins: the second "a" replaces the first and the output holds one member.
  EXPECT_EQ(write_compact(parse_reply(R"({"a":1,"a":2})").value()), R"({"a":2})");
  EXPECT_FALSE(parse_reply("{} x"));
  EXPECT_FALSE(parse_reply("<html>"));
  EXPECT_TRUE(parse_reply("\xEF\xBB\xBF[1]"));
}

TEST(ParseStrict, DuplicateKeyIsNamed) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"hotkey":"F5","hotkey":"F6"})", "duplicate field `hotkey`"},
      // The first key repeated in document order, whatever order the keys sort in.
      {R"({"z":1,"b":1,"a":1,"b":2,"z":2,"a":2})", "duplicate field `b`"},
      {R"({"a":{"x":1},"b":[{"k":1,"j":2,"k":3}]})", "duplicate field `k`"},
      // Keys that differ only after a shared beginning, or by an escape, are compared whole.
      {R"({"ab":1,"a":2,"a\u0062":3})", "duplicate field `ab`"},
  };
  for (const auto& c : cases) {
    auto r = parse_strict(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // The same key in different objects is no repetition.
  EXPECT_TRUE(parse_strict(R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}]})"));
}

TEST(ParseStrict, MembersKeepTheirOrder) {
  const std::string text = R"({"z":1,"a":{"y":[3,{"q":null,"b":true}],"c":"x"},"m":2.5,"":0})";
  auto v = parse_strict(text);
  ASSERT_TRUE(v) << v.error();
  // The keys are out of alphabetical order at both object levels and one key is empty, so equal
  // bytes show that nothing was sorted or dropped.
  EXPECT_EQ(write_compact(*v), text);
  // A large object too, read back member by member and found by key.
  std::string large = "{";
  // 7919 and 20000 share no factor, so the product modulo 20000 gives each key from k0 to k19999
  // exactly once, in scattered order. At i = 1 the key is k7919, which is why the lookup below
  // expects 1.
  for (int i = 0; i < 20000; ++i) large += fmt::format("{}\"k{}\":{}", i ? "," : "", (i * 7919) % 20000, i);
  large += "}";
  auto read_back = parse_strict(large);
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(write_compact(*read_back), large);
  EXPECT_EQ(read_back->at("k7919"), 1);
  // The closing brace is cut off and k0, the very first key, is added again at the end, so the
  // repetition must be found across the whole object.
  EXPECT_FALSE(parse_strict(large.substr(0, large.size() - 1) + ",\"k0\":1}"));
}

// Each bound: at the bound the text is read, one over it is refused with a
// short error that says which bound.
TEST(ParseStrict, ReadsWithinTheCallersLimits) {
  // Gives an array of n empty objects: two make [{},{}], which counts as two members.
  auto members = [](std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += i ? ",{}" : "{}";
    return out + "]";
  };
  struct Case {
    std::string text;
    Limits limits;
    std::string error;  // empty: read
  };
  // The fifth member is reached in {"a":[1,2],"b":{"c":3}} by counting a, 1, 2, b and c; adding d
  // makes six. The root value itself is not a member, so a bare 1 passes with a bound of zero.
  // Bounds a case does not name keep their defaults.
  const Case cases[] = {
      {nested(8, true), {.depth = 8}, ""},
      {nested(9, true), {.depth = 8}, "JSON nested deeper than 8 levels"},
      {nested(9, false), {.depth = 8}, "JSON nested deeper than 8 levels"},
      {members(100), {.members = 100}, ""},
      {members(101), {.members = 100}, "JSON holds more than 100 members"},
      // Members of every level count, object members and array elements alike.
      {R"({"a":[1,2],"b":{"c":3}})", {.members = 5}, ""},
      {R"({"a":[1,2],"b":{"c":3,"d":4}})", {.members = 5}, "JSON holds more than 5 members"},
      {"1", {.members = 0}, ""},
      {"[1]", {.members = 0}, "JSON holds more than 0 members"},
  };
  for (const auto& c : cases) {
    auto r = parse_strict(c.text, c.limits);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

// The top-level members are offered one by one as they are read; a refusal
// ends the reading there, so what follows is never read.
TEST(ParseStrict, TopLevelMembersAreCheckedAsTheyAreRead) {
  std::vector<std::string> seen;
  MemberCheck check = [&](std::string_view key, const Ordered& value) -> Result<void> {
    seen.push_back(std::string(key) + "=" + write_compact(value));
    if (key == "stop") return std::unexpected(std::string("stopped"));
    return {};
  };
  auto read = parse_strict(R"({"a":1,"b":{"c":[2]},"d":"e"})", {}, check);
  ASSERT_TRUE(read);
  // The nested key c is not offered on its own; it appears only inside the finished value of b.
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1", R"(b={"c":[2]})", R"(d="e")"}));
  seen.clear();
  // The text after "stop" is not valid JSON, so getting the callback's own error, and not a syntax
  // error, shows that the reader went no further.
  auto stopped = parse_strict(R"({"a":1,"stop":true,"rest":[ not JSON)", {}, check);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "stopped");
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "stop=true"}));
}

TEST(TypedRead, IntegersAreCheckedExactly) {
  struct Case {
    const char* text;
    bool u64_ok, u32_ok, i32_ok;
  };
  // Each type is tested on both sides of its edges: 4294967295 fits 32 unsigned bits but not 32
  // signed ones, and one more fits only 64. 1.0 and 1e3 are refused although they are whole,
  // because they are written as floating-point numbers.
  const Case cases[] = {
      {"0", true, true, true},
      {"4294967295", true, true, false},
      {"4294967296", true, false, false},
      {"18446744073709551615", true, false, false},
      {"18446744073709551616", false, false, false},  // beyond u64
      {"-1", false, false, true},
      {"-2147483648", false, false, true},
      {"-2147483649", false, false, false},
      {"1.0", false, false, false},
      {"1e3", false, false, false},
      {"\"1\"", false, false, false},
      {"null", false, false, false},
  };
  for (const auto& c : cases) {
    auto v = parse_strict(c.text);
    // Every text is valid JSON, even the integer beyond 64 bits, so a refusal below comes from the
    // typed read and not from the parser.
    ASSERT_TRUE(v) << c.text;
    std::uint64_t u64;
    std::uint32_t u32;
    std::int32_t i32;
    EXPECT_EQ(bool(read(*v, u64)), c.u64_ok) << c.text;
    EXPECT_EQ(bool(read(*v, u32)), c.u32_ok) << c.text;
    EXPECT_EQ(bool(read(*v, i32)), c.i32_ok) << c.text;
  }
}

TEST(Write, PrettyFormFollowsTheFileRules) {
  Ordered o = Ordered::object();
  o["b"] = true;
  o["a"] = "кот/\"\\\b\t\n\f\r\x01";
  o["empty_list"] = Ordered::array();
  o["empty_map"] = Ordered::object();
  o["list"] = Ordered::array({1, -2});
  o["nested"] = Ordered::object({{"k", nullptr}});
  EXPECT_EQ(write_pretty(o),
            "{\n"
            "  \"b\": true,\n"
            "  \"a\": \"кот/\\\"\\\\\\b\\t\\n\\f\\r\\u0001\",\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    -2\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"k\": null\n"
            "  }\n"
            "}");
}

TEST(Write, CompactFormSortsPlainObjectsAndKeepsRecordOrder) {
  // Value sorts its keys, whereas Ordered keeps the order of insertion, so the choice of type
  // decides the order of members in the output.
  Value sorted = {{"z", 1}, {"a", 0.5}, {"m", nullptr}};
  EXPECT_EQ(write_compact(sorted), "{\"a\":0.5,\"m\":null,\"z\":1}");
  Ordered record = Ordered::object();
  record["z"] = 1.0;
  record["a"] = float_or_null(std::nan(""));
  EXPECT_EQ(write_compact(record), "{\"z\":1.0,\"a\":null}");
}

TEST(StructReaderTest, ReportsMissingAndMistypedMembers) {
  auto v = parse_strict("{\"x\":1,\"extra\":[{}]}");
  ASSERT_TRUE(v);
  std::int32_t x = 0, y = 0;
  // The error names the missing y; the unread member extra is not what gets reported.
  auto missing = StructReader(*v, "PillPos").required("x", x).required("y", y).finish();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `y` in struct PillPos");

  auto not_object = parse_strict("[1]");
  // The wrong container type is reported ahead of the member lookup, so the message does not speak
  // of a missing x.
  auto wrong = StructReader(*not_object, "Manifest").required("x", x).finish();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid type: sequence, expected struct Manifest");
}

}  // namespace
}  // namespace talvane::json
