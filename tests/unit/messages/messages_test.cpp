// The message feed's validation, version rule and message choice.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/messages/messages.h"
#include "support/feed_fixtures.h"
#include "support/publisher_keys.h"

using namespace talvane;
using namespace talvane::messages;
using talvane::testing::TestPublisher;
using talvane::testing::feed_json;
using talvane::testing::message_json;

namespace {

// One feed document and the start of the error it must give. The name is printed on failure, since
// the documents are too long to tell apart.
struct FeedCase {
  const char* name;
  std::string document;
  std::string expected;  // empty: accepted
};

// Here n counts copies, not bytes. The Cyrillic letters used below take two bytes each, so 80 of
// them make 160 bytes and still pass the title limit of 80, which shows that characters are
// counted.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Puts a member in front of the last character, which has to be the object's closing brace. The
// added comma needs at least one member before it: {"id":"a"} with "x":1 becomes {"id":"a","x":1}.
std::string with_member(std::string message, std::string_view member) {
  message.insert(message.size() - 1, std::string(",") + std::string(member));
  return message;
}

// Signs the document it is given, so an error comes from the checks after the signature.
// Acceptance is returned as an empty string, the same convention as FeedCase::expected.
std::string check(const TestPublisher& key, const std::string& document) {
  auto r = verify_and_parse_feed(document, key.signature_file(document), key.public_key_hex());
  return r ? "" : r.error();
}

}  // namespace

// One bad message refuses the whole feed. Limits are tested on both sides, so a comparison changed
// from "greater" to "greater or equal" fails a row here.
TEST(FeedValidation, EveryCheckGivesItsTextInOrder) {
  TestPublisher key;
  std::vector<std::string> fifty, fifty_one;
  // fmt, not string concatenation: GCC 12 at -O3 warns (-Wrestrict) about that.
  for (int i = 0; i < 51; ++i) (i < 50 ? fifty : fifty_one).push_back(message_json(fmt::format("m{}", i)));
  fifty_one.insert(fifty_one.begin(), fifty.begin(), fifty.end());
  std::string id64(64, 'a');
  // Some rows depend on which layer refuses. Priority 3 is read and then fails the range check,
  // while 256 doesn't fit the eight-bit field and already fails as JSON. The doubled backslashes
  // leave an escape for the JSON parser to decode, so the check for control characters sees the
  // decoded character. Versions compare as numbers: 1.10.0 is above 1.9.9, although as text it
  // would sort below.
  std::vector<FeedCase> cases = {
      {"minimal feed", R"({"schema":1,"revision":1})", ""},
      {"empty list", R"({"schema":1,"revision":7,"messages":[]})", ""},
      {"array form", R"([1,3,[["a",0,"t","b",0,10,null,null,null]]])", ""},
      {"byte-order mark", "\xEF\xBB\xBF" R"({"schema":1,"revision":1})", "messages: JSON ленты не разбирается: "},
      {"trailing text", R"({"schema":1,"revision":1} x)", "messages: JSON ленты не разбирается: "},
      {"unknown feed key", R"({"schema":1,"revision":1,"extra":0})", "messages: JSON ленты не разбирается: unknown field `extra`"},
      {"revision missing", R"({"schema":1})", "messages: JSON ленты не разбирается: missing field `revision`"},
      {"negative revision", R"({"schema":1,"revision":-1})", "messages: JSON ленты не разбирается: "},
      {"fractional revision", R"({"schema":1,"revision":1.5})", "messages: JSON ленты не разбирается: "},
      {"schema 2", R"({"schema":2,"revision":1})", "messages: неизвестная schema 2"},
      {"revision 0", R"({"schema":1,"revision":0})", "messages: revision обязателен и должен быть >= 1 — отклонена"},
      {"50 messages", feed_json(1, fifty), ""},
      {"51 messages", feed_json(1, fifty_one), "messages: 51 сообщений больше 50 — отклонена целиком"},
      {"id of 64", feed_json(1, {message_json(id64)}), ""},
      {"id of 65", feed_json(1, {message_json(id64 + "a")}),
       "messages: недопустимый id \"" + id64 + "a\" (ASCII [A-Za-z0-9_-], 1..=64)"},
      {"id with a dot", feed_json(1, {message_json("a.b")}), "messages: недопустимый id \"a.b\" (ASCII [A-Za-z0-9_-], 1..=64)"},
      {"empty id", feed_json(1, {message_json("")}), "messages: недопустимый id \"\" (ASCII [A-Za-z0-9_-], 1..=64)"},
      {"non-ASCII id", feed_json(1, {message_json("ид")}), "messages: недопустимый id \"ид\" (ASCII [A-Za-z0-9_-], 1..=64)"},
      {"priority 3", feed_json(1, {message_json("a", 3)}), "messages: priority 3 вне 0..=2 (id \"a\")"},
      {"priority 256", feed_json(1, {message_json("a", 256)}), "messages: JSON ленты не разбирается: "},
      {"title of 80 Cyrillic", feed_json(1, {message_json("a", 0, repeat("ж", 80))}), ""},
      {"title of 81", feed_json(1, {message_json("a", 0, repeat("ж", 81))}), "messages: title длиннее 80 символов (id \"a\")"},
      {"body of 800", feed_json(1, {message_json("a", 0, "t", repeat("я", 800))}), ""},
      {"body of 801", feed_json(1, {message_json("a", 0, "t", repeat("я", 801))}), "messages: body длиннее 800 символов (id \"a\")"},
      {"blank body", feed_json(1, {message_json("a", 0, "t", "   ")}), "messages: пустые title/body после trim (id \"a\")"},
      {"body of line feeds", feed_json(1, {message_json("a", 0, "t", "\\n\\n")}), "messages: пустые title/body после trim (id \"a\")"},
      {"inner line feed", feed_json(1, {message_json("a", 0, "t", "x\\ny")}), ""},
      {"tab in body", feed_json(1, {message_json("a", 0, "t", "x\\ty")}), "messages: управляющие символы в title/body (id \"a\")"},
      {"CR in title", feed_json(1, {message_json("a", 0, "t\\r")}), "messages: управляющие символы в title/body (id \"a\")"},
      {"C1 control", feed_json(1, {message_json("a", 0, "t\\u0085x")}), "messages: управляющие символы в title/body (id \"a\")"},
      {"end equals start", feed_json(1, {message_json("a", 0, "t", "b", 5, 5)}), "messages: end_at <= start_at (id \"a\")"},
      {"equal bounds", feed_json(1, {with_member(message_json("a"), R"("minVersion":"1.2.3","maxVersion":"1.2.3")")}), ""},
      {"not strict", feed_json(1, {with_member(message_json("a"), R"("minVersion":"1.02.0")")}),
       "messages: версия не semver из 3 числовых частей (id \"a\")"},
      {"min above max", feed_json(1, {with_member(message_json("a"), R"("minVersion":"1.10.0","maxVersion":"1.9.9")")}),
       "messages: minVersion 1.10.0 > maxVersion 1.9.9 (id \"a\")"},
      {"duplicate id", feed_json(1, {message_json("a"), message_json("b"), message_json("a")}), "messages: дубликат id \"a\""},
      {"unknown message key", feed_json(1, {with_member(message_json("a"), R"("x":1)")}), "messages: JSON ленты не разбирается: unknown field `x`"},
      {"cta null", feed_json(1, {with_member(message_json("a"), R"("cta":null)")}), ""},
      {"cta with extra member", feed_json(1, {with_member(message_json("a"), R"("cta":{"kind":"open_updates","url":"x"})")}),
       "messages: JSON ленты не разбирается: unknown field `url`"},
      {"unknown cta kind", feed_json(1, {with_member(message_json("a"), R"("cta":{"kind":"open_url"})")}),
       "messages: JSON ленты не разбирается: unknown variant"},
  };
  for (const auto& c : cases) {
    auto error = check(key, c.document);
    if (c.expected.empty()) {
      // An accepted document must give exactly the empty string; the prefix test below would let
      // any error pass for an empty expectation.
      EXPECT_EQ(error, "") << c.name;
    } else {
      EXPECT_TRUE(error.starts_with(c.expected)) << c.name << ": " << error;
    }
  }
}

// Each call breaks more than one rule or just the one under test, and the text that comes back
// shows which check ran first.
TEST(FeedValidation, SizeComesBeforeTheSignatureAndTheSignatureBeforeJson) {
  TestPublisher key;
  std::string base = R"({"schema":1,"revision":1})";
  // Blanks after the JSON value are allowed, so padding changes the size and nothing else: 25
  // bytes of feed and 65'511 blanks make exactly 65'536.
  std::string exact = base + std::string(65'536 - base.size(), ' ');
  EXPECT_EQ(check(key, exact), "");
  std::string over = exact + " ";
  // The signature here isn't hex at all, yet the size is what gets reported, so an oversized feed
  // is refused before its signature is looked at.
  EXPECT_EQ(verify_and_parse_feed(over, "not even hex", key.public_key_hex()).error(),
            "messages: лента 65537 байт больше 65536 — отклонена до парсинга");
  // The signature is well formed but belongs to other bytes, and the document isn't JSON. The
  // signature error shows that unverified bytes don't reach the parser.
  EXPECT_EQ(verify_and_parse_feed("garbage", key.signature_hex("other"), key.public_key_hex()).error(),
            "messages: подпись ленты не подтверждена — отклонена");
  TestPublisher stranger;
  // Signature and document match each other, but the key is not the one expected, so it counts as
  // unconfirmed.
  EXPECT_EQ(verify_and_parse_feed(base, stranger.signature_hex(base), key.public_key_hex()).error(),
            "messages: подпись ленты не подтверждена — отклонена");
  // White space around the signature's hex is allowed.
  EXPECT_TRUE(verify_and_parse_feed(base, "  " + key.signature_hex(base) + "\n", key.public_key_hex()));
}

TEST(StrictVersion, OnlyThreePlainDecimalParts) {
  // The outer parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ(parse_strict_version("1.17.7"), (std::array<std::uint64_t, 3>{1, 17, 7}));
  EXPECT_EQ(parse_strict_version("0.0.0"), (std::array<std::uint64_t, 3>{0, 0, 0}));
  // This is the largest 64-bit unsigned value. The list below holds the next number up, which must
  // be refused and not wrap round to 0.
  EXPECT_TRUE(parse_strict_version("18446744073709551615.0.0"));
  // A leading zero is refused in "01.2.3", while a part that is just "0" was accepted above.
  // Prefixes, signs, blanks and empty parts are refused as well.
  for (const char* bad : {"1.2", "1.2.3.4", "1.2.3.", "01.2.3", "v1.2.3", "+1.2.3", "1.2.x", "", "1..3",
                          "18446744073709551616.0.0", " 1.2.3"})
    EXPECT_FALSE(parse_strict_version(bad)) << bad;
}

TEST(ActiveMessages, TimeWindowVersionBoundsAndOrder) {
  // Leaves both version bounds unset, so a message made here is limited by its time window alone
  // until a test sets a bound.
  auto m = [](std::string id, int priority, std::int64_t start, std::int64_t end) {
    Message msg;
    msg.id = std::move(id);
    msg.priority = static_cast<std::uint8_t>(priority);
    msg.title = msg.body = "x";
    msg.start_at = start;
    msg.end_at = end;
    return msg;
  };
  // Puts a blank after each id, the last one included, which is why the expected strings end with
  // one.
  auto ids = [](const std::vector<Message>& list) {
    std::string out;
    for (const auto& x : list) out += x.id + " ";
    return out;
  };
  std::vector<Message> feed = {m("0", 0, 0, 100), m("b", 2, 0, 100), m("a", 2, 0, 100), m("ab", 2, 0, 100)};
  // Higher priority comes first and equal priorities go by id, so "0" is last although it would
  // sort before "a".
  EXPECT_EQ(ids(active_messages(feed, 50, "1.17.7")), "a ab b 0 ");
  // An app version without three parts can't be compared, so nothing is shown, not even messages
  // that set no bounds.
  EXPECT_EQ(ids(active_messages(feed, 50, "1.17")), "");

  std::vector<Message> window = {m("starts-now", 0, 50, 100), m("ends-now", 0, 0, 50)};
  // At time 50 the message that starts at 50 is active and the one that ends at 50 is not: the
  // start is included, the end excluded.
  EXPECT_EQ(ids(active_messages(window, 50, "1.17.7")), "starts-now ");

  auto old_only = m("old", 0, 0, 100);
  old_only.max_version = "1.17.6";
  auto from_this = m("this", 0, 0, 100);
  from_this.min_version = "1.17.7";
  auto newer = m("newer", 0, 0, 100);
  newer.min_version = "1.18.0";
  // For 1.17.7 a maximum of 1.17.6 is too old and a minimum of 1.18.0 too new; a minimum equal to
  // the app's version passes.
  EXPECT_EQ(ids(active_messages({old_only, from_this, newer}, 50, "1.17.7")), "this ");
}

TEST(FirstUnhandled, SeenAndDeferredUntilLaterAreSkipped) {
  Message a, b;
  a.id = "a";
  b.id = "b";
  // The list is passed in display order, as active_messages returns it, so the expected answer is
  // the first entry not ruled out.
  std::vector<Message> sorted = {a, b};
  EXPECT_EQ(first_unhandled_message(sorted, {}, {}, 10)->id, "a");
  EXPECT_EQ(first_unhandled_message(sorted, {"a"}, {}, 10)->id, "b");
  EXPECT_EQ(first_unhandled_message(sorted, {}, {{"a", 10}}, 10)->id, "a");  // deferred until exactly now
  // With the deadline one second ahead the message is skipped; the line above has it back when the
  // two times are equal.
  EXPECT_EQ(first_unhandled_message(sorted, {}, {{"a", 11}}, 10)->id, "b");
  EXPECT_FALSE(first_unhandled_message(sorted, {"a", "b"}, {}, 10));
  EXPECT_FALSE(first_unhandled_message({}, {}, {}, 10));
}
