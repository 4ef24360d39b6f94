/*
 * Runs model downloads against a scripted HTTP client and checks what they leave behind: the final
 * file, the .part file with its meta sidecar, the registry, the events, the snapshot and the log.
 * A test sets up the reply with serve(), adds hooks or leftover files if needed, then calls
 * download(). Tests that cancel from outside take a generation from begin_download() first and
 * pass it to run_model_download() themselves. The sidecar holds the count of good bytes in .part,
 * and most tests turn on when the two are kept, cut or removed.
 */
#include <thread>

#include <gtest/gtest.h>

#include "lib/config.h"
#include "support/eventually.h"
#include "support/models_fixture.h"

namespace talvane {
namespace {

using testing::FakeRoute;
using testing::LogCapture;
using testing::model_bytes;
using testing::read_text;
using testing::write_text;

class ModelDownload : public testing::ModelsFixture {
 protected:
  std::string bytes = model_bytes(3000);
  CatalogModel model = catalog_model("m", 2, bytes);

  void serve(FakeRoute route) {
    // An empty body stands for the model's own bytes, so a test names a body only when the reply
    // should be wrong. A reply with no body at all cannot be set up this way.
    route.body = route.body.empty() ? bytes : route.body;
    client->route(std::string(kBase) + model.file, route);
  }
  std::optional<std::string> range_sent() const {
    // Looks at the latest request alone and needs at least one to have been sent, since back() on
    // an empty list is undefined.
    auto requests = client->requests();
    for (const auto& [name, value] : requests.back().headers)
      if (name == "Range") return value;
    return std::nullopt;
  }
  std::string last_payload(const std::string& name) const {
    auto list = events->named(name);
    // The marker turns a missing event into a readable mismatch instead of an access to an empty
    // list.
    return list.empty() ? "<none>" : list.back().payload;
  }
};

TEST_F(ModelDownload, FreshDownloadInstallsRegistersAndActivates) {
  // Three chunks arrive, but this test does not move the clock, so the progress limit lets through
  // just the report at 1000. The one at 3000 follows the installation, whatever the limit says.
  serve({.chunk_size = 1000});
  LogCapture log;
  download(model);

  EXPECT_EQ(read_text(final_file(model)), bytes);
  EXPECT_FALSE(std::filesystem::exists(part(model)));
  EXPECT_FALSE(std::filesystem::exists(meta(model)));
  Manifest m = load_manifest(home.data_dir());
  EXPECT_EQ(m.active, "m");
  EXPECT_EQ(m.active_version, 2u);
  ASSERT_EQ(m.models.size(), 1u);
  EXPECT_EQ(m.models[0].file, "m-v2.bin");
  EXPECT_EQ(m.models[0].source, "downloaded");
  EXPECT_EQ(m.models[0].sha256, model.sha256);
  EXPECT_EQ(m.models[0].size, 3000u);

  EXPECT_EQ(event_names(), (std::vector<std::string>{"models-progress", "models-phase", "models-phase",
                                                     "models-progress", "models-download-finished"}));
  auto all = events->events();
  EXPECT_EQ(all[0].payload, R"({"downloaded":1000,"id":"m","total":3000,"version":2})");
  EXPECT_EQ(all[1].payload, R"({"downloaded":3000,"id":"m","phase":"verifying","total":3000,"version":2})");
  EXPECT_EQ(all[2].payload, R"({"downloaded":3000,"id":"m","phase":"installing","total":3000,"version":2})");
  EXPECT_EQ(all[3].payload, R"({"downloaded":3000,"id":"m","total":3000,"version":2})");
  EXPECT_EQ(all[4].payload,
            R"({"activated":true,"downloaded":3000,"id":"m","phase":"completed","reason":null,"total":3000,"version":2})");
  auto snap = installs->download_snapshot();
  EXPECT_EQ(snap.phase, DownloadPhase::Completed);
  EXPECT_EQ(snap.reason, std::nullopt);
  // One finished download refreshes the notice once.
  EXPECT_EQ(notice_refreshes, 1);

  std::string text = log.text();
  EXPECT_NE(text.find("[models] скачивание «m» v2 с https://u.example/feed/files/m.bin\n"), std::string::npos);
  EXPECT_NE(text.find("[models] «m» v2 скачана: " + final_file(model).string() + " (3000 байт)\n"),
            std::string::npos);

  auto request = client->requests().back();
  // The exact limits are left open, but zero is ruled out so that a dead connection cannot hold
  // the download for good.
  EXPECT_GT(request.connect_timeout.count(), 0);
  EXPECT_GT(request.low_speed_bytes, 0u);
  EXPECT_GT(request.low_speed_time.count(), 0);
}

TEST_F(ModelDownload, CatalogueDigestInUpperCaseMatches) {
  for (char& c : model.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  serve({});
  download(model);
  EXPECT_EQ(installs->download_snapshot().phase, DownloadPhase::Completed);
  // The registry takes the digest in the spelling of sha256_hex, not in the catalogue's upper
  // case.
  EXPECT_EQ(load_manifest(home.data_dir()).models.at(0).sha256, crypto::sha256_hex(bytes));
}

TEST_F(ModelDownload, ResumeDecision) {
  // Resuming needs a number in the sidecar that the part can cover. 500 of 800 resumes at 500; 900
  // of 800 contradicts the part and is logged; a missing or unreadable number starts from zero
  // without that note.
  struct Case {
    const char* name;
    std::optional<std::string> meta;
    std::size_t part_size;
    std::optional<std::string> range;
    bool contradiction_note;
  } cases[] = {
      {"meta 500, part 800: cut and resumed", "500", 800, "bytes=500-", false},
      {"no sidecar", std::nullopt, 800, std::nullopt, false},
      {"meta beyond the part", "900", 800, std::nullopt, true},
      {"meta not a number", "abc", 800, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(models());
    events->clear();
    // The tail after byte 500 is junk, so the final comparison fails if it is kept. part_size must
    // be at least 500, or the unsigned subtraction wraps.
    write_text(part(model), bytes.substr(0, 500) + std::string(c.part_size - 500, 'X'));
    if (c.meta) write_text(meta(model), *c.meta);
    serve({.honour_range = true});
    LogCapture log;
    download(model);
    EXPECT_EQ(range_sent(), c.range);
    EXPECT_EQ(read_text(final_file(model)), bytes);
    EXPECT_EQ(log.text().find("[models] скачивание «m»: meta противоречит .part — начинаю с нуля\n") !=
                  std::string::npos,
              c.contradiction_note);
    if (c.range) {
      EXPECT_NE(log.text().find("[models] докачка «m» с байта 500\n"), std::string::npos);
    }
  }
}

TEST_F(ModelDownload, FullReplyToARangeRequestRestartsFromZero) {
  write_text(part(model), bytes.substr(0, 500));
  write_text(meta(model), "500");
  // The server ignores the range and sends all 3000 bytes with 200. Appending them to the 500
  // already there would give 3500, so the part has to be emptied first.
  serve({.honour_range = false});
  LogCapture log;
  download(model);
  EXPECT_EQ(range_sent(), "bytes=500-");
  EXPECT_NE(log.text().find("[models] сервер отдал 200 OK вместо 206 — начинаю «m» с нуля\n"), std::string::npos);
  EXPECT_EQ(read_text(final_file(model)), bytes);
  EXPECT_EQ(installs->download_snapshot().phase, DownloadPhase::Completed);
}

TEST_F(ModelDownload, ErrorRepliesAreNeverStored) {
  // A 206 is refused as well when no range was asked for. A 404 says nothing about the bytes
  // already stored, so they stay for a later resume; a 416 for 1000 of 3000 bytes means the part
  // cannot be continued, so part and sidecar go.
  struct Case {
    const char* name;
    std::optional<std::size_t> resume_from;
    FakeRoute route;
    std::string error;
    bool partial_kept;
  } cases[] = {
      {"404 to a fresh request", std::nullopt, {.status = 404, .body = "<html>missing</html>"},
       "сервер ответил HTTP 404 Not Found — файл модели не записан", true},
      {"redirect", std::nullopt, {.status = 302, .body = "<html>moved</html>"},
       "сервер ответил HTTP 302 Found — файл модели не записан", true},
      {"206 without a range request", std::nullopt, {.status = 206, .body = "<html>part</html>"},
       "сервер ответил HTTP 206 Partial Content — файл модели не записан", true},
      {"404 to a resume", 1000, {.status = 404, .body = "<html>missing</html>"},
       "сервер ответил HTTP 404 Not Found — файл модели не записан", true},
      {"416 to a resume of an incomplete part", 1000, {.status = 416, .body = "<html>range</html>"},
       "сервер ответил HTTP 416 Range Not Satisfiable — файл модели не записан", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(models());
    events->clear();
    std::string kept;
    if (c.resume_from) {
      kept = bytes.substr(0, *c.resume_from);
      write_text(part(model), kept);
      write_text(meta(model), std::to_string(*c.resume_from));
    }
    serve(c.route);
    LogCapture log;
    download(model);
    EXPECT_EQ(last_payload("models-download-failed"),
              R"({"error":")" + c.error + R"(","id":"m","phase":"failed","version":2})");
    EXPECT_EQ(installs->download_snapshot().reason, c.error);
    if (c.partial_kept) {
      // For a fresh request kept is empty. An absent file would read as "<missing>", so the .part
      // must exist here and hold nothing of the error page.
      EXPECT_EQ(read_text(part(model)), kept);
      if (c.resume_from) {
        EXPECT_EQ(read_text(meta(model)), std::to_string(*c.resume_from));
      }
    } else {
      EXPECT_FALSE(std::filesystem::exists(part(model)));
      EXPECT_FALSE(std::filesystem::exists(meta(model)));
    }
    EXPECT_FALSE(std::filesystem::exists(final_file(model)));
  }
}

TEST_F(ModelDownload, WrongBytesFailAndStartCleanNextTime) {
  std::string other = model_bytes(3000, 9);
  // With chunks of 1000, the 5500-byte body is stopped at the fourth chunk, when 4000 exceeds the
  // catalogue's 3000. The short body ends after two. The third has the right size and arrives
  // whole, so its digest has to give it away.
  struct Case {
    const char* name;
    std::string body;
    std::string error;
    std::size_t chunks_delivered;
  } cases[] = {
      {"longer than the catalogue", bytes + std::string(2500, 'Z'), "размер файла не совпал с каталогом", 4},
      {"shorter than the catalogue", bytes.substr(0, 2000), "размер файла не совпал с каталогом", 2},
      {"same size, other bytes", other, "контрольная сумма не совпала", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(models());
    events->clear();
    std::size_t delivered = 0;
    client->before_chunk = [&](std::size_t) { ++delivered; };
    serve({.body = c.body, .chunk_size = 1000});
    LogCapture log;
    download(model);
    EXPECT_EQ(delivered, c.chunks_delivered);  // a longer body stops at the first chunk too many
    EXPECT_EQ(installs->download_snapshot().reason, c.error);
    EXPECT_EQ(last_payload("models-download-failed"),
              R"({"error":")" + c.error + R"(","id":"m","phase":"failed","version":2})");
    EXPECT_NE(log.text().find("[models] скачивание «m»: " + c.error + "\n"), std::string::npos);
    // Bad bytes must not be resumed, so both files go and the next attempt starts from zero.
    EXPECT_FALSE(std::filesystem::exists(part(model)));
    EXPECT_FALSE(std::filesystem::exists(meta(model)));
    EXPECT_TRUE(load_manifest(home.data_dir()).models.empty());
  }
  // The hook refers to a counter that lived inside the loop, so it must not outlast it.
  client->before_chunk = nullptr;
}

TEST_F(ModelDownload, CancelKeepsAConsistentPartialFileThatResumes) {
  serve({.chunk_size = 1000, .honour_range = true});
  client->before_chunk = [&](std::size_t index) {
    // Indexes start at 0, so the cancel comes just before the second chunk. That chunk is still
    // stored, which gives 2000 bytes in the part and the same number in the sidecar.
    if (index == 1) {
      ASSERT_TRUE(installs->request_cancel());
    }
  };
  LogCapture log;
  download(model);
  client->before_chunk = nullptr;
  EXPECT_EQ(last_payload("models-download-cancelled"), R"({"downloaded":2000,"id":"m","phase":"cancelled","version":2})");
  EXPECT_EQ(read_text(part(model)), bytes.substr(0, 2000));
  EXPECT_EQ(read_text(meta(model)), "2000");
  auto snap = installs->download_snapshot();
  EXPECT_EQ(snap.phase, DownloadPhase::Cancelled);
  EXPECT_EQ(snap.downloaded, 2000u);
  EXPECT_EQ(snap.reason, "отменено пользователем");
  EXPECT_NE(log.text().find("[models] скачивание «m» отменено на 2000/3000 байт — .part сохранён\n"),
            std::string::npos);

  // The same route without the hook: the range starts at the saved 2000, and the joined file must
  // equal the model.
  download(model);
  EXPECT_EQ(range_sent(), "bytes=2000-");
  EXPECT_EQ(read_text(final_file(model)), bytes);
}

TEST_F(ModelDownload, CancelBreaksAStalledTransfer) {
  serve({.chunk_size = 1000, .stall_after_bytes = 1000});
  // Taken before the thread starts, so the manager already counts the download as running when the
  // test polls and cancels it.
  auto gen = *installs->begin_download(model.id, model.version, model.size);
  LogCapture log;
  std::thread task([&] { run_model_download(services, model, kEndpoint, gen); });
  // Cancelling earlier could catch the transfer before its first chunk, and the expected 1000
  // bytes would not be there.
  testing::eventually([&] { return installs->download_snapshot().downloaded >= 1000; }, std::chrono::seconds(5));
  ASSERT_TRUE(installs->request_cancel());
  // The thread uses locals of this test by reference and writes the results checked below, so it
  // has to end first.
  task.join();
  EXPECT_FALSE(client->hung);
  EXPECT_EQ(last_payload("models-download-cancelled"), R"({"downloaded":1000,"id":"m","phase":"cancelled","version":2})");
  EXPECT_EQ(read_text(meta(model)), "1000");
}

TEST_F(ModelDownload, CancelledBeforeStart) {
  auto gen = *installs->begin_download(model.id, model.version, model.size);
  // The cancel lands between claiming the manager and running the body. The body must notice it
  // before doing anything, so no request goes out and the single event is the cancellation.
  ASSERT_TRUE(installs->request_cancel());
  LogCapture log;
  run_model_download(services, model, kEndpoint, gen);
  EXPECT_EQ(log.text(), "[models] скачивание «m» отменено до старта\n");
  EXPECT_TRUE(client->requests().empty());
  EXPECT_EQ(event_names(), std::vector<std::string>{"models-download-cancelled"});
  EXPECT_EQ(events->events()[0].payload, R"({"downloaded":0,"id":"m","phase":"cancelled","version":2})");
}

TEST_F(ModelDownload, NetworkFailuresKeepThePartialFile) {
  // Failing before the head leaves a .part without a sidecar, which read_text shows as
  // "<missing>". Failing after 1000 bytes leaves a sidecar that says so, and the next attempt can
  // resume there.
  struct Case {
    const char* name;
    FakeRoute route;
    std::string error;
    std::string meta;
  } cases[] = {
      {"before the head", {.failure = http::Error{http::ErrorKind::Connect, "could not connect", false}},
       "сеть: could not connect — .part сохранён, докачка при следующей попытке", "<missing>"},
      {"in the body", {.chunk_size = 1000, .fail_after_bytes = 1000},
       "сеть: connection reset — докачка при следующей попытке", "1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(models());
    serve(c.route);
    LogCapture log;
    download(model);
    EXPECT_EQ(installs->download_snapshot().reason, c.error);
    EXPECT_EQ(read_text(meta(model)), c.meta);
    EXPECT_TRUE(std::filesystem::exists(part(model)));
  }
}

TEST_F(ModelDownload, FreeSpaceRuleCountsTheWholeModelPlusATenth) {
  // The need is 1,000,000,000 plus a tenth, 1,100,000,000; one byte less is refused and the exact
  // amount is enough. The byte already in .part is not deducted.
  model.size = 1'000'000'000;
  write_text(part(model), "x");
  write_text(meta(model), "1");
  for (std::uint64_t free : {std::uint64_t{1'099'999'999}, std::uint64_t{1'100'000'000}}) {
    SCOPED_TRACE(free);
    free_bytes = free;
    auto before = client->requests().size();
    LogCapture log;
    download(model);
    // No route is served here, so the accepted run is judged by its request and by not failing for
    // lack of space. A refusal must come before any request.
    bool refused = installs->download_snapshot().reason == "недостаточно места на диске";
    EXPECT_EQ(refused, free < 1'100'000'000);
    EXPECT_EQ(client->requests().size() - before, refused ? 0u : 1u);
  }
}

TEST_F(ModelDownload, ManualModelFileKeepsTheNewModelInactive) {
  // The path counts as manual despite the blanks around it. The model is then installed and
  // registered, but the active pair keeps its default.
  ASSERT_TRUE(update_config([](Config& c) { c.whisper_model_path = "  /opt/own.bin  "; }));
  serve({});
  LogCapture log;
  download(model);
  Manifest m = load_manifest(home.data_dir());
  EXPECT_EQ(m.active, "whisper-large-v3-turbo");
  ASSERT_EQ(m.models.size(), 1u);
  EXPECT_EQ(last_payload("models-download-finished"),
            R"({"activated":false,"downloaded":3000,"id":"m","phase":"completed",)"
            R"("reason":"установлена, но не активирована: модель задана вручную","total":3000,"version":2})");
  auto snap = installs->download_snapshot();
  // Staying inactive is no failure: the phase is Completed and the reason explains the rest.
  EXPECT_EQ(snap.phase, DownloadPhase::Completed);
  EXPECT_EQ(snap.reason, "установлена, но не активирована: модель задана вручную");
  EXPECT_NE(log.text().find("[models] manual override активен — «m» v2 установлена, НЕ активирована\n"),
            std::string::npos);
}

TEST_F(ModelDownload, FileInMemoryIsNotReplaced) {
  write_text(final_file(model), "old model in use");
  loaded = final_file(model);
  serve({});
  LogCapture log;
  download(model);
  EXPECT_EQ(installs->download_snapshot().reason,
            "целевой файл модели загружен в память — скачано в .part, повторите после смены активной модели");
  EXPECT_EQ(read_text(final_file(model)), "old model in use");
  // The full download stays in .part with 3000 in the sidecar, so the work is not lost while the
  // old file is in use.
  EXPECT_EQ(read_text(part(model)), bytes);
  EXPECT_EQ(read_text(meta(model)), "3000");
}

// The model's bytes reach the disk before the file takes its final name and
// before the (flushed) registry names it; a flush that fails installs nothing.
TEST_F(ModelDownload, ModelIsOnDiskBeforeItIsInstalled) {
  serve({});
  std::vector<Path> flushed;
  bool installed_before_flush = false;
  services.flush_file = [&](const Path& p) -> std::expected<void, std::string> {
    flushed.push_back(p);
    // Evaluated inside the flush, the one moment when the order shows: neither the final file nor
    // a registry entry may exist yet.
    installed_before_flush = std::filesystem::exists(final_file(model)) ||
                             !load_manifest(home.data_dir()).models.empty();
    EXPECT_EQ(read_text(p), bytes);
    return {};
  };
  download(model);
  EXPECT_EQ(flushed, std::vector<Path>{part(model)});
  EXPECT_FALSE(installed_before_flush);
  EXPECT_EQ(installs->download_snapshot().phase, DownloadPhase::Completed);

  events->clear();
  // Removes the result of the first half; otherwise its file and entry would hide whether the
  // failed flush installed anything.
  std::filesystem::remove(final_file(model));
  ASSERT_TRUE(save_manifest(home.data_dir(), Manifest{}));
  services.flush_file = [](const Path&) -> std::expected<void, std::string> {
    return std::unexpected("Input/output error (os error 5)");
  };
  LogCapture log;
  download(model);
  EXPECT_EQ(installs->download_snapshot().reason,
            "файл загрузки не записан на диск: Input/output error (os error 5)");
  EXPECT_FALSE(std::filesystem::exists(final_file(model)));
  EXPECT_EQ(read_text(part(model)), bytes);
  EXPECT_TRUE(load_manifest(home.data_dir()).models.empty());
}

TEST_F(ModelDownload, ProgressAtMostEveryHalfSecond) {
  serve({.chunk_size = 250});
  // Each of the 12 chunks comes 100 ms after the one before. 250 is reported at 100 ms, 1500 at
  // 600 ms and 2750 at 1100 ms. The last chunk, at 1200 ms, is too early for a report, so the 3000
  // is the closing one sent on completion.
  client->before_chunk = [&](std::size_t) { clock += std::chrono::milliseconds(100); };
  download(model);
  client->before_chunk = nullptr;
  std::vector<std::string> progress;
  for (const auto& e : events->named("models-progress")) progress.push_back(e.payload);
  EXPECT_EQ(progress, (std::vector<std::string>{
                          R"({"downloaded":250,"id":"m","total":3000,"version":2})",
                          R"({"downloaded":1500,"id":"m","total":3000,"version":2})",
                          R"({"downloaded":2750,"id":"m","total":3000,"version":2})",
                          R"({"downloaded":3000,"id":"m","total":3000,"version":2})",
                      }));
}

}  // namespace
}  // namespace talvane
