#include "lib/events.h"

#include <gtest/gtest.h>

namespace talvane {
namespace {

TEST(EventNames, CheckedBeforeSending) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"models-progress", true}, {"a/b:c_d", true}, {"", true},    {"событие-1", true},
      {"models progress", false}, {"models.progress", false},     {"rec-level!", false},
      {"tab\t", false},          {"\xFF", false},
  };
  for (const auto& c : cases) {
    RecordingEventSink sink;
    auto r = emit_json(sink, c.name, json::Value(nullptr));
    EXPECT_EQ(bool(r), c.valid) << c.name;
    EXPECT_EQ(sink.events().size(), c.valid ? 1u : 0u) << c.name;
    if (!c.valid) {
      EXPECT_NE(r.error().find(c.name), std::string::npos);
    }
  }
}

TEST(Emit, PayloadIsCompactWithSortedKeys) {
  RecordingEventSink sink;
  ASSERT_TRUE(emit_json(sink, "models-phase", json::Value{{"phase", "verify"}, {"id", "x"}, {"version", 3}}));
  EXPECT_EQ(sink.events().at(0).payload, "{\"id\":\"x\",\"phase\":\"verify\",\"version\":3}");
}

TEST(Emit, SinkFailureIsReturned) {
  RecordingEventSink sink;
  sink.fail_with("window registry gone");
  auto r = emit_model_notice_changed(sink, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "window registry gone");
}

TEST(Snapshots, WrittenInTheirFixedShape) {
  RecordingEventSink sink;
  ASSERT_TRUE(emit_message_feed_changed(sink, {}));
  ASSERT_TRUE(emit_message_feed_changed(sink, {PendingMessage{"m1", "Заголовок", "a\"b", 2, std::nullopt}}));
  ASSERT_TRUE(emit_message_feed_changed(sink, {PendingMessage{"m2", "t", "b", 0, Cta{"open_updates"}}}));
  ASSERT_TRUE(emit_model_notice_changed(sink, {PendingModelNotice{"whisper-small", 3}}));
  ASSERT_TRUE(emit_model_notice_changed(sink, {}));
  std::vector<RecordingEventSink::Event> expected = {
      {"message-feed-changed", "{\"pending\":null}"},
      {"message-feed-changed",
       "{\"pending\":{\"id\":\"m1\",\"title\":\"Заголовок\",\"body\":\"a\\\"b\",\"priority\":2,\"cta\":null}}"},
      {"message-feed-changed",
       "{\"pending\":{\"id\":\"m2\",\"title\":\"t\",\"body\":\"b\",\"priority\":0,\"cta\":{\"kind\":\"open_updates\"}}}"},
      {"model-notice-changed", "{\"pending\":{\"id\":\"whisper-small\",\"version\":3}}"},
      {"model-notice-changed", "{\"pending\":null}"},
  };
  EXPECT_EQ(sink.events(), expected);
}

TEST(CtaReader, KindIsRequiredAndRestricted) {
  struct Case {
    const char* text;
    bool ok;
    std::optional<std::string> kind;
  };
  const Case cases[] = {
      {"null", true, std::nullopt},
      {"{\"kind\":\"open_appearance\",\"extra\":1}", true, "open_appearance"},
      {"{\"kind\":\"open_updates\"}", true, "open_updates"},
      {"{}", false, std::nullopt},
      {"{\"kind\":\"open_browser\"}", false, std::nullopt},
      {"{\"kind\":1}", false, std::nullopt},
      {"\"open_updates\"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = json::parse_strict(c.text);
    ASSERT_TRUE(v);
    std::optional<Cta> cta;
    auto r = read(*v, cta);
    EXPECT_EQ(bool(r), c.ok) << c.text;
    if (r) {
      EXPECT_EQ(cta ? std::optional(cta->kind) : std::nullopt, c.kind) << c.text;
    }
  }
}

}  // namespace
}  // namespace talvane
