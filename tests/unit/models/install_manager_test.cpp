/*
 * Drives the record of the current model download through its phases on one thread, with the test
 * playing both the worker and the user. Starting a download hands out a generation number, and the
 * worker's later reports carry it so that stale ones can be ignored. A refused request leaves the
 * record alone and returns a text that the tests compare exactly. Once a download ends, its
 * outcome stays readable until the next one starts, and it also serves as the fallback when the
 * current record cannot be locked.
 */
#include "blocks/models/install.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace talvane {

// Simulates a holder that failed inside the lock of `current`.
struct InstallManagerTestAccess {
  static void break_current(InstallManager& m) {
    try {
      // The exception has to leave the callback while the lock is held, since that is what makes
      // later calls refuse. It is caught here so that the test can go on.
      m.current_.with([](auto&) { throw std::runtime_error("holder failed"); });
    } catch (const std::runtime_error&) {
    }
  }
};

namespace {

TEST(InstallManager, FreshSnapshotIsTheIdlePlaceholder) {
  InstallManager m;
  EXPECT_EQ(json::write_compact(to_json(m.download_snapshot())),
            R"({"phase":"idle","id":"","version":0,"downloaded":0,"total":0,"reason":null,"generation":0})");
}

TEST(InstallManager, OneDownloadAtATime) {
  InstallManager m;
  EXPECT_EQ(m.begin_download("a", 1, 100), 1u);
  EXPECT_EQ(m.begin_download("b", 1, 100).error(), "скачивание уже идёт");
  // A failed end frees the slot, so the next start succeeds.
  m.finish_download(1, DownloadPhase::Failed, "сеть: x");
  EXPECT_EQ(m.begin_download("b", 2, 50), 2u);  // the refusal did not advance the counter
}

TEST(InstallManager, CancelRequests) {
  InstallManager m;
  EXPECT_EQ(m.request_cancel().error(), "нет активного скачивания");
  auto gen = *m.begin_download("a", 1, 100);
  ASSERT_TRUE(m.request_cancel());
  // The request is stored as the generation to cancel, and 0 means none; this works because
  // generations start at 1.
  EXPECT_EQ(m.cancel_request(), gen);
  EXPECT_EQ(m.download_snapshot().phase, DownloadPhase::Cancelling);
  EXPECT_EQ(m.request_cancel().error(),
            "отмена невозможна: фаза «Cancelling», скачивание уже завершается — дождитесь результата");
  // The cancel has already moved the phase on from Downloading, so the worker cannot slip into
  // verification afterwards.
  EXPECT_FALSE(m.transition_phase(gen, DownloadPhase::Downloading, DownloadPhase::Verifying));
  // Taking the request returns it and clears it, while the plain read above left it in place.
  EXPECT_EQ(m.take_cancel_request(), gen);
  EXPECT_EQ(m.cancel_request(), 0u);
}

TEST(InstallManager, LateReportsCannotTouchTheRecord) {
  InstallManager m;
  auto gen = *m.begin_download("a", 1, 100);
  m.set_downloaded(gen, 10);
  ASSERT_TRUE(m.transition_phase(gen, DownloadPhase::Downloading, DownloadPhase::Verifying));
  EXPECT_EQ(m.request_cancel().error(),
            "отмена невозможна: фаза «Verifying», скачивание уже завершается — дождитесь результата");
  // This report has the right generation but comes after Downloading ended; the next two have a
  // wrong generation. None may change the record, so the count stays at 10.
  m.set_downloaded(gen, 99);
  m.set_downloaded(gen + 1, 99);
  m.finish_download(gen + 1, DownloadPhase::Failed, "x");
  auto snap = m.download_snapshot();
  EXPECT_EQ(snap.phase, DownloadPhase::Verifying);
  EXPECT_EQ(snap.downloaded, 10u);
  // The move needs the phase it names as its start, so repeating it fails.
  EXPECT_FALSE(m.transition_phase(gen, DownloadPhase::Downloading, DownloadPhase::Verifying));
}

TEST(InstallManager, LastOutcomeStaysUntilTheNextDownloadEnds) {
  InstallManager m;
  auto first = *m.begin_download("a", 1, 100);
  m.finish_download(first, DownloadPhase::Failed, "контрольная сумма не совпала");
  auto snap = m.download_snapshot();
  EXPECT_EQ(snap.phase, DownloadPhase::Failed);
  EXPECT_EQ(snap.reason, "контрольная сумма не совпала");
  EXPECT_EQ(m.download_active(), false);

  auto second = *m.begin_download("b", 3, 7);
  snap = m.download_snapshot();
  // Starting again replaces the whole record: the count is back to 0 and the old failure reason is
  // gone.
  EXPECT_EQ(snap, (DownloadProgress{DownloadPhase::Downloading, "b", 3, 0, 7, std::nullopt, second}));
  // The final count comes with this call: 5 of 7 bytes, although no progress was reported before.
  m.finish_cancelled(second, 5, "отменено пользователем");
  snap = m.download_snapshot();
  EXPECT_EQ(snap, (DownloadProgress{DownloadPhase::Cancelled, "b", 3, 5, 7, "отменено пользователем", second}));
}

TEST(InstallManager, BrokenCurrentLock) {
  InstallManager m;
  auto gen = *m.begin_download("a", 1, 100);
  // Leaves a finished outcome of generation 1 behind, which the snapshot must return once the
  // record of generation 2 is out of reach.
  m.finish_download(gen, DownloadPhase::Completed, std::nullopt);
  auto next = *m.begin_download("a", 2, 100);
  InstallManagerTestAccess::break_current(m);
  EXPECT_EQ(m.begin_download("b", 1, 1).error(), "состояние установки заблокировано");
  EXPECT_EQ(m.request_cancel().error(), "состояние установки заблокировано");
  EXPECT_FALSE(m.transition_phase(next, DownloadPhase::Downloading, DownloadPhase::Verifying));
  // Empty means the state is unknown, which differs from the plain false given when nothing is
  // running.
  EXPECT_EQ(m.download_active(), std::nullopt);
  auto snap = m.download_snapshot();  // falls back to the last outcome
  EXPECT_EQ(snap.phase, DownloadPhase::Completed);
  EXPECT_EQ(snap.generation, gen);
}

}  // namespace
}  // namespace talvane
