#include <gtest/gtest.h>

#include "blocks/pill/window.h"
#include "support/shell_fixture.h"

namespace talvane {
namespace {

using testing::LogCapture;
using testing::read_text;
using testing::ShellFixture;
using testing::write_text;

TEST(PillPlacement, DefaultPlaceIsBottomCentre) {
  struct Case {
    shell::Monitor monitor;
    shell::Size window;
    shell::Position expected;
  };
  const Case cases[] = {
      {{"retina", {0, 0}, {2880, 1800}, 2.0}, {800, 192}, {1040, 1488}},
      {{"odd", {0, 0}, {2881, 1800}, 2.0}, {800, 192}, {1040, 1488}},  // 2081 / 2 truncates
      {{"left", {-1920, 0}, {1920, 1080}, 1.0}, {800, 192}, {-1360, 768}},
      {{"unknown size", {0, 0}, {1920, 1080}, 1.0}, {0, 0}, {960, 960}},
      {{"wider pill", {0, 0}, {1000, 800}, 1.0}, {1001, 100}, {0, 580}},  // -1 / 2 truncates toward zero
  };
  for (const auto& c : cases)
    EXPECT_EQ(default_pill_position(c.monitor, c.window), c.expected) << c.monitor.name;
}

TEST(PillPlacement, StoredPositionMustBeOnSomeMonitor) {
  const std::vector<shell::Monitor> monitors = {{"a", {0, 0}, {1920, 1080}, 1.0},
                                                {"b", {-1280, 0}, {1280, 1024}, 1.0}};
  struct Case {
    std::optional<PillPos> stored;
    std::optional<shell::Position> usable;
  };
  const shell::Size pill{800, 192};
  const Case cases[] = {
      {PillPos{0, 0}, shell::Position{0, 0}},
      {PillPos{-200, 40}, shell::Position{-200, 40}},
      {PillPos{1919, 1079}, shell::Position{1919, 1079}},  // one pixel shows
      {PillPos{-2079, 40}, shell::Position{-2079, 40}},
      {PillPos{-2080, 40}, std::nullopt},  // ends where the left monitor begins
      {PillPos{1920, 40}, std::nullopt},
      {PillPos{100, 1080}, std::nullopt},
      {PillPos{-1000, 1024}, std::nullopt},  // below the shorter monitor
      {PillPos{2147483000, 2147483000}, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usable_pill_position(c.stored, pill, monitors), c.usable)
        << (c.stored ? std::to_string(c.stored->x) + "," + std::to_string(c.stored->y) : "none");
  }
  // Monitors that cannot be listed: the stored position as it is.
  EXPECT_EQ(usable_pill_position(PillPos{9000, 9000}, pill, std::unexpected(std::string("нет дисплея"))),
            (shell::Position{9000, 9000}));
}

class Pill : public ::testing::Test {
 protected:
  void start(std::string_view config) {
    write_text(f.home.data_dir() / "config.json", config);
    f.shell.set_monitors({{"retina", {0, 0}, {2880, 1800}, 2.0}});
    f.pill().set_outer_size({800, 192});
    ASSERT_EQ(f.start(), 0);
  }
  ShellFixture f;
};

TEST_F(Pill, ShownAtTheStoredPositionOrTheDefaultPlace) {
  struct Case {
    const char* config;
    shell::Position expected;
  };
  const Case cases[] = {
      {"{}", {1040, 1488}},
      {R"({"pill_pos": {"x": 0, "y": 0}})", {0, 0}},
      {R"({"pill_pos": {"x": 7, "y": -3}})", {7, -3}},
      // A monitor that is gone: back to the default place, never lost off-screen.
      {R"({"pill_pos": {"x": -3000, "y": 200}})", {1040, 1488}},
  };
  for (const auto& c : cases) {
    write_text(f.home.data_dir() / "config.json", c.config);
    if (!f.shell.tray()) start(c.config);
    ASSERT_TRUE(f.pill().hide());
    show_recording(f.shell);  // re-reads config.json every time
    EXPECT_TRUE(f.pill().visible()) << c.config;
    EXPECT_EQ(f.pill().position(), c.expected) << c.config;
  }
}

TEST_F(Pill, UnknownMonitorLeavesThePillWhereItIs) {
  start("{}");
  ASSERT_TRUE(f.pill().set_position({5, 6}));
  f.pill().fail("current_monitor", "нет монитора");
  show_recording(f.shell);
  EXPECT_TRUE(f.pill().visible());
  EXPECT_EQ(f.pill().position(), (shell::Position{5, 6}));
}

TEST_F(Pill, UnknownSizeStillPlacesIt) {
  start("{}");
  f.pill().fail("outer_size", "нет размера");
  show_recording(f.shell);
  EXPECT_EQ(f.pill().position(), (shell::Position{1440, 1680}));
}

TEST_F(Pill, RefusedShowStillPlaces) {
  start("{}");
  f.pill().fail("show", "отказ");
  show_recording(f.shell);
  EXPECT_FALSE(f.pill().visible());
  EXPECT_EQ(f.pill().position(), (shell::Position{1040, 1488}));
}

TEST_F(Pill, HideStoresThePosition) {
  start("{}");
  show_recording(f.shell);
  ASSERT_TRUE(f.pill().set_position({-200, 40}));
  hide_recording(f.shell);
  EXPECT_FALSE(f.pill().visible());
  EXPECT_EQ(load_config().pill_pos, (PillPos{-200, 40}));
}

TEST_F(Pill, UnchangedPositionWritesNothing) {
  const std::string stored = R"({"pill_pos": {"x": 10, "y": 20}, "language": "en"})";
  start(stored);
  show_recording(f.shell);
  hide_recording(f.shell);
  EXPECT_EQ(read_text(f.home.data_dir() / "config.json"), stored);
}

TEST_F(Pill, PersistLogsItsFailures) {
  start("{}");
  {
    LogCapture log;
    persist_pill_position(f.shell, false);  // never shown nor placed: no position yet
    EXPECT_EQ(log.text(), "[pill] persist: outer_position не удался: окно ещё не размещено\n");
  }
  ASSERT_TRUE(f.pill().set_position({1, 2}));
  f.pill().fail("outer_position", "сбой");
  {
    LogCapture log;
    persist_pill_position(f.shell, false);
    EXPECT_EQ(log.text(), "[pill] persist: outer_position не удался: сбой\n");
  }
  {
    LogCapture log;
    persist_pill_position(f.shell, true);
    EXPECT_EQ(log.text(), "[pill-shot] persist_pill_position пропущен (debug-хук)\n");
  }
  EXPECT_FALSE(load_config().pill_pos);
}

TEST_F(Pill, SaveFailureIsLogged) {
  start("{}");
  ASSERT_TRUE(f.pill().set_position({1, 2}));
  std::filesystem::remove(f.home.data_dir() / "config.json");
  std::filesystem::create_directories(f.home.data_dir() / "config.json");  // a directory in the file's place
  LogCapture log;
  persist_pill_position(f.shell, false);
  EXPECT_TRUE(log.text().starts_with("[pill] persist: сохранение конфига не удалось: ")) << log.text();
}

TEST_F(Pill, MissingWindow) {
  start("{}");
  f.shell.request_close("recording");  // the pill has no close hook: it is gone
  ASSERT_EQ(f.shell.get_window("recording"), nullptr);
  show_recording(f.shell);
  hide_recording(f.shell);
  LogCapture log;
  persist_pill_position(f.shell, false);
  EXPECT_EQ(log.text(), "[pill] persist: окно «recording» не найдено\n");
}

}  // namespace
}  // namespace talvane
