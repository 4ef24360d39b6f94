// The download of an update archive: progress per piece, the size cap, the
// failing statuses, a cut or stalled transfer.
#include <gtest/gtest.h>

#include "platform/updater.h"
#include "support/loopback_server.h"

namespace talvane {
namespace {

using namespace updater;
using testing::LoopbackServer;
using testing::Reply;

// Every test here goes through download(), which leaves one entry in `progress` per progress call:
// the bytes so far and the total known at that moment.
class UpdateDownload : public ::testing::Test {
 protected:
  // The route is set before the request goes out, and of the record only the url leads to
  // something real. Empty `quitting` means that nothing asks the download to stop.
  std::expected<std::string, std::string> download(const Reply& reply, Limits limits = {},
                                                   std::function<bool()> quitting = {}) {
    server.route("GET", "/a.tar.gz", reply);
    UpdateRecord record{"1.18.0", std::nullopt, std::nullopt, server.url("/a.tar.gz"), "sig"};
    return download_archive(*http::default_client(), record, limits,
                            [this](std::size_t chunk, std::optional<std::uint64_t> total) {
      // The callback is handed the size of the new piece, not the sum, so the sum is built here.
      // It is not reset between calls, so a test that downloads twice sees both in one count.
      received += chunk;
      progress.emplace_back(received, total);
      // Runs while the transfer is still under way, after the step is recorded, so a test can
      // change something in the middle of a download.
      if (on_progress) on_progress();
    }, quitting);
  }
  LoopbackServer server;
  std::function<void()> on_progress;
  std::uint64_t received = 0;
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
};

TEST_F(UpdateDownload, ProgressFollowsThePieces) {
  // 1500 bytes in pieces of 1000 make two steps, 1000 and then 500, seen as running sums 1000 and
  // 1500. The pause keeps the two pieces from being read as one.
  auto archive = download(Reply{.body = std::string(1500, 'a'), .chunk_bytes = 1000,
                                .chunk_interval = std::chrono::milliseconds(100)});
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(archive->size(), 1500u);
  using P = std::pair<std::uint64_t, std::optional<std::uint64_t>>;
  EXPECT_EQ(progress, (std::vector<P>{{1000, 1500}, {1500, 1500}}));
  EXPECT_EQ(server.requests().at(0).header("Accept"), "application/octet-stream");
}

TEST_F(UpdateDownload, WithoutLengthTheTotalIsUnknown) {
  // A chunked reply carries no Content-Length. How many pieces arrive is not fixed, so only the
  // last sum and the missing totals are checked.
  auto archive = download(Reply{.body = std::string(3000, 'a'), .chunked = true});
  ASSERT_TRUE(archive) << archive.error();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, 3000u);
  for (const auto& step : progress) EXPECT_EQ(step.second, std::nullopt);
}

TEST_F(UpdateDownload, Failures) {
  Limits small;
  small.max_archive_bytes = 1000;
  Limits impatient;
  impatient.low_speed_time = std::chrono::seconds(1);
  impatient.low_speed_bytes = 100;
  struct Case {
    const char* name;
    Reply reply;
    Limits limits;
    std::string error_part;
  };
  // 1001 declared bytes are one above the cap of 1000. The chunked body declares nothing, so there
  // the cap has to hold against the bytes that arrive. An empty error_part is found in any text:
  // those cases ask only for a failure.
  const std::vector<Case> cases = {
      {"404", Reply{.status = 404}, {}, "Download request failed with status: 404 Not Found"},
      {"declared length above the cap", Reply{.body = std::string(1001, 'a')}, small,
       "the update archive is larger than 1000 bytes"},
      {"unannounced body above the cap", Reply{.body = std::string(5000, 'a'), .chunked = true}, small,
       "the update archive is larger than 1000 bytes"},
      {"connection cut", Reply{.body = std::string(4000, 'a'), .body_limit = 1000}, {}, ""},
      {"stalled", Reply{.body = std::string(4000, 'a'), .body_limit = 1000, .stall_after_limit = true}, impatient,
       ""},
  };
  for (const auto& c : cases) {
    auto archive = download(c.reply, c.limits);
    ASSERT_FALSE(archive.has_value()) << c.name;
    EXPECT_NE(archive.error().find(c.error_part), std::string::npos) << c.name << ": " << archive.error();
  }
}

TEST(UpdateDownloadTime, GrowsWithTheDeclaredSize) {
  using std::chrono::seconds;
  // 64 MiB adds 1024 s to the base of 120 s, which is 65536 bytes a second; 8192 s at that rate
  // stand for 512 MiB.
  const Limits limits;
  EXPECT_EQ(download_time_limit(limits, 0), seconds(120));
  EXPECT_EQ(download_time_limit(limits, 64ull << 20), seconds(120 + 1024));
  EXPECT_EQ(download_time_limit(limits, std::nullopt), seconds(120 + 8192));  // as for the size cap
}

// A host that sends a little and then nothing, with the low-speed check off:
// the overall limit ends the download, and so does the application's end.
TEST_F(UpdateDownload, AStalledHostIsCutOff) {
  const Reply stalled{.body = std::string(4000, 'a'), .body_limit = 1000, .stall_after_limit = true};
  Limits short_limit;
  short_limit.low_speed_bytes = 0;
  short_limit.download_base_time = std::chrono::seconds(1);
  // At 2^40 bytes a second the size adds no whole second, so the limit stays at the base of 1 s
  // that the message names.
  short_limit.download_min_rate = 1ull << 40;
  auto timed_out = download(stalled, short_limit);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "the update download took longer than its limit of 1 s");

  Limits patient;
  patient.low_speed_bytes = 0;
  bool quitting = false;
  // The flag turns true only once a first piece has arrived, so the stop is seen in mid-transfer
  // and not before the start.
  on_progress = [&] { quitting = true; };
  auto stopped = download(stalled, patient, [&] { return quitting; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "the update download stopped: the application is quitting");
}

}  // namespace
}  // namespace talvane
