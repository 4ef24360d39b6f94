#include <gtest/gtest.h>

#include <thread>

#include "blocks/pill/drag.h"
#include "support/eventually.h"
#include "support/shell_fixture.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using Step = DragWatch::Step;
using testing::eventually;
using testing::LogCapture;
using testing::ShellFixture;
using testing::write_text;

TEST(DragWatch, SettlesOnceMovedThenStillOrAtTheCeiling) {
  struct Reading {
    shell::Position at;
    std::chrono::milliseconds after;  // since the press
    Step expected;
  };
  struct Case {
    const char* name;
    std::vector<Reading> readings;
  };
  const shell::Position a{10, 10}, b{40, 12}, c{80, 90};
  const Case cases[] = {
      {"moved, then still for one poll",
       {{a, 200ms, Step::Watch}, {b, 400ms, Step::Watch}, {c, 600ms, Step::Watch}, {c, 800ms, Step::Settled}}},
      {"the first reading alone never settles", {{a, 200ms, Step::Watch}, {a, 400ms, Step::Watch}}},
      {"only x changes", {{a, 200ms, Step::Watch}, {{11, 10}, 400ms, Step::Watch}, {{11, 10}, 600ms, Step::Settled}}},
      // Released within 200 ms: no movement is ever seen; saved at the ceiling.
      {"never moved",
       {{c, 200ms, Step::Watch}, {c, 14800ms, Step::Watch}, {c, 15000ms, Step::Ceiling}}},
      {"still moving at the ceiling",
       {{a, 200ms, Step::Watch}, {b, 14900ms, Step::Watch}, {c, 15100ms, Step::Ceiling}}},
      {"a move seen at the ceiling", {{a, 14900ms, Step::Watch}, {b, 15000ms, Step::Ceiling}}},
      {"settling wins over the ceiling",
       {{a, 14800ms, Step::Watch}, {b, 14900ms, Step::Watch}, {b, 15000ms, Step::Settled}}},
  };
  for (const auto& k : cases) {
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    DragWatch watch(start);
    for (std::size_t i = 0; i < k.readings.size(); ++i) {
      const auto& r = k.readings[i];
      EXPECT_EQ(watch.observe(r.at, start + r.after), r.expected) << k.name << ", reading " << i;
    }
  }
}

class PillDrag : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(f.home.data_dir() / "config.json", "{}");
    ASSERT_EQ(f.start(), 0);
  }
  ShellFixture f;
};

TEST_F(PillDrag, PressMovesTheWindowAndStoresWhereItSettles) {
  ASSERT_TRUE(f.pill().set_position({100, 900}));
  auto reply = f.shell.invoke("recording", "cmd_start_pill_drag");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "null");
  EXPECT_EQ(f.pill().drags(), 1);
  // The desktop moves the window for a while, then the button is released.
  for (int step = 1; step <= 30; ++step) {
    ASSERT_TRUE(f.pill().set_position({100 + step * 10, 900 - step * 5}));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(eventually([] { return load_config().pill_pos == PillPos{400, 750}; }, 3000ms))
      << "stored: " << (load_config().pill_pos ? load_config().pill_pos->x : -1);
}

TEST_F(PillDrag, RefusedDragStartsNoWatcher) {
  f.pill().fail("start_dragging", "нет нажатия кнопки мыши на окне");
  int watchers = 0;
  auto started = cmd_start_pill_drag(f.shell, [&](auto) { ++watchers; });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "start_dragging: нет нажатия кнопки мыши на окне");
  EXPECT_EQ(watchers, 0);
  auto reply = f.shell.invoke("recording", "cmd_start_pill_drag");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "start_dragging: нет нажатия кнопки мыши на окне");
}

TEST_F(PillDrag, MissingWindow) {
  f.shell.request_close("recording");
  int watchers = 0;
  auto started = cmd_start_pill_drag(f.shell, [&](auto) { ++watchers; });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "окно «recording» не найдено");
  EXPECT_EQ(watchers, 0);
}

TEST_F(PillDrag, FailedPositionReadEndsTheWatcherWithoutSaving) {
  ASSERT_TRUE(f.pill().set_position({5, 5}));
  f.pill().fail("outer_position", "сбой");
  LogCapture log;
  ASSERT_TRUE(f.shell.invoke("recording", "cmd_start_pill_drag"));
  const std::string line = "[pill] drag-наблюдатель: outer_position не удался (сбой) — прекращаю\n";
  EXPECT_TRUE(eventually([&] { return log.text() == line; }, 3000ms)) << log.text();
  EXPECT_FALSE(load_config().pill_pos);
}

}  // namespace
}  // namespace talvane
