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

// Each test scripts one reply on a local server and downloads it through the default HTTP client.
// The callback turns piece sizes into running totals, which accumulate for the lifetime of the
// fixture.
class UpdateDownload : public ::testing::Test {
 protected:
  std::expected<std::string, std::string> download(const Reply& reply, Limits limits = {}) {
    server.route("GET", "/a.tar.gz", reply);
    // Downloads succeed with "sig" as the signature, so this step does not verify it.
    UpdateRecord record{"1.18.0", std::nullopt, std::nullopt, server.url("/a.tar.gz"), "sig"};
    return download_archive(*http::default_client(), record, limits,
                            [this](std::size_t chunk, std::optional<std::uint64_t> total) {
      // The callback gets the size of the piece, not the sum, so the sum is kept here: pieces of
      // 1000 and 500 are recorded as 1000 and 1500.
      received += chunk;
      progress.emplace_back(received, total);
    });
  }
  LoopbackServer server;
  std::uint64_t received = 0;
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
};

TEST_F(UpdateDownload, ProgressFollowsThePieces) {
  // The pause between pieces keeps them apart on the way, so that the client reports two steps
  // instead of one.
  auto archive = download(Reply{.body = std::string(1500, 'a'), .chunk_bytes = 1000,
                                .chunk_interval = std::chrono::milliseconds(100)});
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(archive->size(), 1500u);
  using P = std::pair<std::uint64_t, std::optional<std::uint64_t>>;
  EXPECT_EQ(progress, (std::vector<P>{{1000, 1500}, {1500, 1500}}));
  EXPECT_EQ(server.requests().at(0).header("Accept"), "application/octet-stream");
}

TEST_F(UpdateDownload, WithoutLengthTheTotalIsUnknown) {
  auto archive = download(Reply{.body = std::string(3000, 'a'), .chunked = true});
  ASSERT_TRUE(archive) << archive.error();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, 3000u);
  // A chunked reply carries no Content-Length, so no step may claim a total.
  for (const auto& step : progress) EXPECT_EQ(step.second, std::nullopt);
}

TEST_F(UpdateDownload, Failures) {
  // With a cap of 1000, the declared body of 1001 bytes is the smallest that must fail. The
  // chunked one has no length to check up front, so the cap has to hold while bytes arrive.
  Limits small;
  small.max_archive_bytes = 1000;
  Limits impatient;
  // The stalled server leaves the connection open, so only this limit ends the wait: under 100
  // bytes per second for one second.
  impatient.low_speed_time = std::chrono::seconds(1);
  impatient.low_speed_bytes = 100;
  struct Case {
    const char* name;
    Reply reply;
    Limits limits;
    std::string error_part;
  };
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
    // An empty error_part is found at position 0 of any text, so the cut and stalled cases only
    // require that the download fails.
    EXPECT_NE(archive.error().find(c.error_part), std::string::npos) << c.name << ": " << archive.error();
  }
}

}  // namespace
}  // namespace talvane
