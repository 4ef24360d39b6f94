// The model manager over the real HTTP client against a loopback server:
// what only a real transfer shows (headers on the wire, partial bodies,
// stalls, time-outs, cancels that break a waiting connection).
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/loopback_server.h"
#include "support/models_fixture.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::LoopbackServer;
using testing::model_bytes;
using testing::read_text;
using testing::Reply;
using testing::write_text;
using Clock = std::chrono::steady_clock;

// Joins the model manager's fixture to a real client and a local server. Tests set a reply for the
// model's path, run a download, then compare the files, the events, the snapshot and the requests
// the server recorded.
class ModelsOverLoopback : public testing::ModelsFixture {
 protected:
  ModelsOverLoopback() {
    services.http = http::default_client();
    services.now = [] { return Clock::now(); };
    // Members are built before the constructor body runs, so the server can already give its
    // address here.
    services.default_endpoints = {endpoint()};
    services.catalog_limits = {.timeout = 700ms, .connect_timeout = 700ms};
    // The limits are about a second because the tests allow 3 s for a transfer to fail. Downloads
    // get a low-speed limit and no total time here, so a stall ends them.
    services.download_limits = {.connect_timeout = 700ms, .low_speed_bytes = 1024, .low_speed_time = 1s};
  }

  // Only the directory of this address matters to the tests: the catalogue, its signature and the
  // model file are requested beside latest.json, which gets no route here.
  std::string endpoint(const std::string& dir = "feed") const { return server.url("/" + dir + "/latest.json"); }

  void publish_over_loopback(const std::string& dir, const std::vector<CatalogModel>& models) {
    // The signature covers the exact text, so the same string has to be both served and signed.
    std::string doc = catalog_document(models);
    server.route("GET", "/" + dir + "/models.json", Reply{.body = doc});
    server.route("GET", "/" + dir + "/models.json.sig", Reply{.body = publisher.signature_file(doc)});
  }
  void serve_model(Reply reply) {
    // An empty body stands for the whole model, which lets a case give only a delay, a limit or a
    // chunk size.
    if (reply.body.empty()) reply.body = bytes;
    server.route("GET", "/feed/" + model.file, std::move(reply));
  }

  void download_now() {
    auto gen = installs->begin_download(model.id, model.version, model.size);
    ASSERT_TRUE(gen) << gen.error();
    // Runs on the calling thread, so the outcome is final on return. The model is passed in
    // directly, without fetching the catalogue.
    run_model_download(services, model, endpoint(), *gen);
  }
  std::thread download_in_background() {
    // The server keeps the requests of earlier cases, so the count is taken before the thread
    // starts; only a request beyond it belongs to this run.
    requests_before_ = file_requests().size();
    auto gen = installs->begin_download(model.id, model.version, model.size);
    EXPECT_TRUE(gen);
    // The thread uses the fixture through this, so the test must join it before the fixture goes
    // away.
    return std::thread([this, g = gen.value_or(0)] { run_model_download(services, model, endpoint(), g); });
  }
  // Waits until the running download's request reached the server and it
  // has stored at least `at_least` bytes.
  void wait_for_progress(std::uint64_t at_least) {
    if (testing::eventually(
            [&] {
              // Both conditions are needed: with at_least at 0 the byte count holds at once, and
              // only the new request shows that the server was reached.
              return file_requests().size() > requests_before_ && installs->download_snapshot().downloaded >= at_least;
            },
            5s))
      return;
    FAIL() << "the download never reached " << at_least << " bytes";
  }

  std::vector<testing::RecordedRequest> file_requests() const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.path == "/feed/" + model.file) out.push_back(r);
    return out;
  }
  std::string failure() const {
    auto list = events->named("models-download-failed");
    // The placeholder matches no expected error, so a missing event shows up as a failed
    // comparison instead of a read from an empty list.
    return list.empty() ? "<none>" : json::parse_strict(list.back().payload)->at("error").get<std::string>();
  }
  std::uint64_t file_size_or_zero(const Path& p) const {
    std::error_code ec;
    // The overload with an error code does not throw, so a missing file counts as 0 bytes, the
    // same as an empty one.
    auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
  }

  LoopbackServer server;
  std::size_t requests_before_ = 0;
  std::string bytes = model_bytes(3000);
  // Has to stay below bytes, from which the catalogue entry is made.
  CatalogModel model = catalog_model("m", 2, bytes);
};

TEST_F(ModelsOverLoopback, FirstEndpointAnswering404GivesTheSecondsCatalogue) {
  // Nothing is published under "one", so the server answers 404 there and the fetch must move on
  // to the second base.
  publish_over_loopback("two", {model});
  LogCapture log;
  auto r = fetch_signed_catalog(*services.http, {endpoint("one"), endpoint("two")}, "1.17.7",
                                publisher.public_key_hex(), services.catalog_limits);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->endpoint, endpoint("two"));
  EXPECT_EQ(r->models, std::vector<CatalogModel>{model});
  EXPECT_EQ(log.text(), "[models] каталог с " + endpoint("one") + " не получен: каталог недоступен (" +
                            server.url("/one/models.json") + "): HTTP 404 Not Found — следующая база\n");
}

TEST_F(ModelsOverLoopback, CatalogueRequestsFailOnTheWireWithoutHanging) {
  std::string doc = catalog_document({model});
  std::string sig = publisher.signature_file(doc);
  // The cases break the document first, then its signature. The last signature comes from the
  // right key but covers the document plus one blank, so it shows that the check binds the exact
  // bytes.
  struct Case {
    const char* name;
    Reply document;
    Reply signature;
    std::string error_start;
  } cases[] = {
      {"redirect is not followed",
       {.status = 302, .headers = {{"Location", "/elsewhere/models.json"}}, .body = "moved"},
       {.body = sig},
       "каталог недоступен (" + server.url("/feed/models.json") + "): HTTP 302 Found"},
      {"silent server times out", {.head_delay = Reply::forever}, {.body = sig},
       "каталог недоступен (" + server.url("/feed/models.json") + "): "},
      // A document that breaks while it is read gives the client's text alone.
      {"document cut short", {.body = doc, .body_limit = 10}, {.body = sig}, "transfer closed with"},
      {"oversized signature", {.body = doc}, {.body = sig + std::string(5000, ' ')},
       "response body is larger than 4096"},
      {"signature of another document", {.body = doc}, {.body = publisher.signature_file(doc + " ")},
       "подпись models.json неверна — каталог отклонён"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("GET", "/feed/models.json", c.document);
    server.route("GET", "/feed/models.json.sig", c.signature);
    auto started = Clock::now();
    LogCapture log;
    auto r = fetch_signed_catalog(*services.http, {endpoint()}, "1.17.7", publisher.public_key_hex(),
                                  services.catalog_limits);
    ASSERT_FALSE(r);
    // Only the start is compared, because what follows may be the client's own wording.
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_LT(Clock::now() - started, 3s);
  }
  // The server records what it is asked for, so this proves that the redirect's target was never
  // requested.
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/elsewhere/models.json");
}

TEST_F(ModelsOverLoopback, FreshDownloadThroughTheCommandInstallsRegistersAndActivates) {
  publish_over_loopback("feed", {model});
  serve_model({.chunk_bytes = 1000});
  // The checks below follow without any waiting, so they depend on the download having ended by
  // the time the command returns.
  auto r = start_model_download(services, "m");
  ASSERT_TRUE(r) << r.error();

  EXPECT_EQ(read_text(final_file(model)), bytes);
  EXPECT_FALSE(std::filesystem::exists(part(model)));
  EXPECT_FALSE(std::filesystem::exists(meta(model)));
  Manifest m = load_manifest(home.data_dir());
  ASSERT_EQ(m.models.size(), 1u);
  EXPECT_EQ(m.models[0].source, "downloaded");
  EXPECT_EQ(m.models[0].sha256, model.sha256);
  EXPECT_EQ(m.active, "m");
  EXPECT_EQ(m.active_version, 2u);

  auto requests = file_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // With no partial file there is nothing to resume, and the request must ask for the whole file.
  EXPECT_EQ(requests[0].header("Range"), std::nullopt);

  // How many progress events the chunks give depends on timing; the first
  // chunk always gives one, and the run ends with the fixed tail.
  auto all = events->events();
  // One progress event at least plus the four of the tail. The assertion also has to come before
  // the step back of four from the end below.
  ASSERT_GE(all.size(), 5u);
  EXPECT_EQ(all.front().name, "models-progress");
  std::vector<std::string> tail;
  for (auto it = all.end() - 4; it != all.end(); ++it) tail.push_back(it->payload);
  EXPECT_EQ(tail, (std::vector<std::string>{
                      R"({"downloaded":3000,"id":"m","phase":"verifying","total":3000,"version":2})",
                      R"({"downloaded":3000,"id":"m","phase":"installing","total":3000,"version":2})",
                      R"({"downloaded":3000,"id":"m","total":3000,"version":2})",
                      R"({"activated":true,"downloaded":3000,"id":"m","phase":"completed","reason":null,"total":3000,"version":2})",
                  }));
  // Parsing a payload and writing it again must not change it, which fixes key order and spacing
  // to those of json::write_compact.
  for (const auto& e : all) EXPECT_EQ(json::write_compact(*json::parse_strict(e.payload)), e.payload) << e.name;
}

TEST_F(ModelsOverLoopback, ResumeSendsTheRangeOfTheSidecar) {
  struct Case {
    const char* name;
    bool server_honours_range;
    bool restart_logged;
  } cases[] = {
      {"206 with the tail", true, false},
      {"200 with the whole file restarts from zero", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(models());
    // The partial file holds 800 bytes, but the sidecar vouches for 500. The request must start at
    // 500, and the 300 wrong bytes must not reach the installed file.
    write_text(part(model), bytes.substr(0, 500) + std::string(300, 'X'));
    write_text(meta(model), "500");
    serve_model({.honour_range = c.server_honours_range});
    LogCapture log;
    download_now();
    // Requests pile up over the cases, so the last one belongs to this run.
    EXPECT_EQ(file_requests().back().header("Range"), "bytes=500-");
    // Appending a 200 reply to the 500 kept bytes would give 3500 bytes, so equal contents prove
    // that the file was started again.
    EXPECT_EQ(read_text(final_file(model)), bytes);
    EXPECT_EQ(installs->download_snapshot().phase, DownloadPhase::Completed);
    EXPECT_EQ(log.text().find("[models] сервер отдал 200 OK вместо 206 — начинаю «m» с нуля\n") != std::string::npos,
              c.restart_logged);
  }
}

TEST_F(ModelsOverLoopback, RepliesThatAreNotTheModelAreNeverStored) {
  std::string page = "<html>" + std::string(4000, 'p') + "</html>";
  // A refused status normally keeps the partial file for a later try. A 416 for offset 500 of a
  // 3000-byte model drops it, as do a body of 6000 bytes and one of the right length with a wrong
  // digest.
  struct Case {
    const char* name;
    std::optional<std::string> sidecar;  // a partial file of these many bytes is there
    Reply reply;
    std::string error;
    bool partial_kept;
  } cases[] = {
      {"404 to a fresh request", std::nullopt, {.status = 404, .body = page},
       "сервер ответил HTTP 404 Not Found — файл модели не записан", true},
      {"416 to a range inside the file", "500", {.status = 416, .body = page},
       "сервер ответил HTTP 416 Range Not Satisfiable — файл модели не записан", false},
      {"302 to a range request", "500", {.status = 302, .headers = {{"Location", "/x"}}, .body = page},
       "сервер ответил HTTP 302 Found — файл модели не записан", true},
      {"longer body than the catalogue's size", std::nullopt, {.body = bytes + bytes}, "размер файла не совпал с каталогом",
       false},
      {"right size, wrong bytes", std::nullopt, {.body = model_bytes(3000, 8)}, "контрольная сумма не совпала", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(models());
    // The failure text is read from the last event, so one left by the previous case could pass
    // for this one's.
    events->clear();
    std::string before;
    if (c.sidecar) {
      // The sidecar's number also sets the length of the partial file, so the two agree before the
      // run.
      before = bytes.substr(0, std::stoul(*c.sidecar));
      write_text(part(model), before);
      write_text(meta(model), *c.sidecar);
    }
    serve_model(c.reply);
    download_now();
    EXPECT_EQ(failure(), c.error);
    EXPECT_EQ(installs->download_snapshot().phase, DownloadPhase::Failed);
    EXPECT_FALSE(std::filesystem::exists(final_file(model)));
    EXPECT_TRUE(load_manifest(home.data_dir()).models.empty());
    EXPECT_EQ(std::filesystem::exists(part(model)), c.partial_kept);
    if (c.partial_kept) {
      // In the 404 case before is empty: a .part file is there, but nothing of the error page may
      // be in it.
      EXPECT_EQ(read_text(part(model)), before);
    }
    if (!c.partial_kept) {
      // The sidecar must go together with the partial file, or its offset would describe bytes
      // that no longer exist.
      EXPECT_FALSE(std::filesystem::exists(meta(model)));
    }
  }
}

// A run that stopped before installing (the file was in memory) leaves the
// whole file in .part; the retry asks for the range past its end, and the
// server's 416 means there is nothing left to fetch.
TEST_F(ModelsOverLoopback, RetryOfACompletePartialFileInstallsIt) {
  // Both files have the full length, so only the digest can tell the one to install from the one
  // to reject.
  struct Case {
    const char* name;
    std::string kept;
    bool installed;
  } cases[] = {
      {"the right bytes", bytes, true},
      {"other bytes of the same length", model_bytes(3000, 8), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(models());
    write_text(part(model), c.kept);
    // The model's last byte is at offset 2999, so a range from 3000 starts just past the end.
    write_text(meta(model), "3000");
    serve_model({.honour_range = true});
    download_now();
    EXPECT_EQ(file_requests().back().header("Range"), "bytes=3000-");
    EXPECT_EQ(installs->download_snapshot().phase, c.installed ? DownloadPhase::Completed : DownloadPhase::Failed);
    EXPECT_EQ(std::filesystem::exists(final_file(model)), c.installed);
    if (c.installed) {
      EXPECT_EQ(read_text(final_file(model)), bytes);
    }
    if (!c.installed) {
      EXPECT_EQ(failure(), "контрольная сумма не совпала");
    }
    // The partial file is gone either way: its contents were installed, or they were rejected and
    // must not be resumed.
    EXPECT_FALSE(std::filesystem::exists(part(model)));
  }
}

// After a cancel or a stall the partial file and its sidecar agree, and the
// next run resumes from there.
TEST_F(ModelsOverLoopback, CancelBreaksSlowAndStalledTransfersPromptly) {
  services.download_limits = {};  // only the cancel can end these transfers
  // The slow stream sends 15 chunks of 200 bytes. Cancelling at 600 bytes leaves about 12 chunks
  // of 20 ms, so the transfer is still running when the cancel arrives.
  struct Case {
    const char* name;
    Reply reply;
    std::uint64_t cancel_after;
  } cases[] = {
      {"slow stream", {.chunk_bytes = 200, .chunk_interval = 20ms}, 600},
      {"silent after 1000 bytes", {.body_limit = 1000, .stall_after_limit = true}, 1000},
      {"silent before the head", {.head_delay = Reply::forever}, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(models());
    events->clear();
    serve_model(c.reply);
    auto task = download_in_background();
    wait_for_progress(c.cancel_after);
    ASSERT_TRUE(installs->request_cancel());
    auto pressed = Clock::now();
    task.join();
    // No time limit is set, so a cancel noticed only when data arrives would hang on the silent
    // servers.
    EXPECT_LT(Clock::now() - pressed, 1500ms);

    ASSERT_EQ(installs->download_snapshot().phase, DownloadPhase::Cancelled);
    std::uint64_t stored = file_size_or_zero(part(model));
    // More chunks may arrive between the wait and the cancel, so the stored size has a lower bound
    // and not a fixed value.
    EXPECT_GE(stored, c.cancel_after);
    EXPECT_LT(stored, model.size);
    // When nothing was stored, the sidecar is not checked here, and no range is expected from the
    // next run either.
    if (stored > 0) {
      EXPECT_EQ(read_text(meta(model)), std::to_string(stored));
    }
    EXPECT_EQ(read_text(part(model)), bytes.substr(0, stored));
    EXPECT_EQ(events->named("models-download-cancelled").back().payload,
              R"({"downloaded":)" + std::to_string(stored) + R"(,"id":"m","phase":"cancelled","version":2})");

    serve_model({.honour_range = true});
    download_now();
    if (stored > 0) {
      // The second run must continue at the exact byte where the cancelled one stopped.
      EXPECT_EQ(file_requests().back().header("Range"), "bytes=" + std::to_string(stored) + "-");
    }
    EXPECT_EQ(read_text(final_file(model)), bytes);
    std::filesystem::remove(final_file(model));
  }
}

TEST_F(ModelsOverLoopback, StalledTransfersTimeOutAndKeepTheirPartialFile) {
  // The first two replies go silent and are ended by the fixture's limits; the third closes early.
  // All count as network failures and keep what arrived.
  struct Case {
    const char* name;
    Reply reply;
    std::string error_start;
    std::uint64_t kept;
  } cases[] = {
      {"silent after 1000 bytes", {.body_limit = 1000, .stall_after_limit = true}, "сеть: ", 1000},
      {"silent before the head", {.head_delay = Reply::forever}, "сеть: ", 0},
      {"closed after 1000 bytes", {.body_limit = 1000}, "сеть: ", 1000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(models());
    events->clear();
    serve_model(c.reply);
    auto started = Clock::now();
    download_now();
    EXPECT_LT(Clock::now() - started, 3s);
    std::string error = failure();
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    // The message promises that the next attempt will resume, so the checks below make sure that
    // the partial file and its sidecar allow it.
    EXPECT_TRUE(error.ends_with("докачка при следующей попытке")) << error;
    // Unlike after a cancel, the size is exact, because the server sends 1000 bytes or none and
    // then no more.
    EXPECT_EQ(file_size_or_zero(part(model)), c.kept);
    if (c.kept > 0) {
      EXPECT_EQ(read_text(meta(model)), std::to_string(c.kept));
    }
  }
}

}  // namespace
}  // namespace talvane
