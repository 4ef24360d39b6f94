/*
 * Runs the model commands against a test home and checks the returned value or error text, the
 * registry read back from disk, the files and the log. A test first arranges state: install()
 * writes a registry with its files, publish() offers a catalogue, update_config() sets a manual
 * model path. The commands then act on the shared services object, whose endpoints, spawn function
 * and install manager a test may replace before the call. Nothing here waits for a download, so
 * its body has to finish before the download command returns.
 */
#include <csignal>
#include <stdexcept>
#include <system_error>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/config.h"
#include "support/models_fixture.h"

namespace talvane {
namespace {

using testing::LogCapture;
using testing::model_bytes;
using testing::read_text;
using testing::write_text;

class ModelCommands : public testing::ModelsFixture {
 protected:
  // Must stay above model, which is built from it: members are initialised in declaration order.
  std::string bytes = model_bytes(3000);
  CatalogModel model = catalog_model("m", 2, bytes);

  std::string status_json() { return json::write_compact(to_json(*cmd_models_status(services))); }

  // Registry entries whose files exist (unless `file` is given).
  void install(const std::vector<std::tuple<std::string, std::uint32_t, std::string>>& entries,
               const std::string& active, std::uint32_t active_version) {
    // Replaces the whole registry, so entries of an earlier call are gone. The active pair is
    // stored as given and need not match an entry; one delete case relies on that.
    Manifest m;
    m.active = active;
    m.active_version = active_version;
    for (const auto& [id, version, file] : entries) {
      // An empty file gives a derived name: {"m", 2, ""} becomes m-v2.bin. A given name is
      // recorded but not created, which is how a test gets an entry whose file is missing.
      std::string name = file.empty() ? id + "-v" + std::to_string(version) + ".bin" : file;
      if (file.empty()) write_text(models() / name, "model " + name);
      // Digest and size are fillers that do not fit the file: m-v2.bin holds 14 bytes while its
      // entry says 10. A result of 14 therefore comes from the file, not from the registry.
      m.models.push_back({id, version, name, std::string(64, 'a'), 10, "2026-01-01T00:00:00Z", "downloaded"});
    }
    ASSERT_TRUE(save_manifest(home.data_dir(), m));
  }
};

TEST_F(ModelCommands, StatusForAFreshHome) {
  publish({{model, bytes}});
  LogCapture log;
  // The default active pair is reported although nothing is installed, hence the effective source
  // "none". Version 2 counts as newer because no version of m is installed.
  EXPECT_EQ(status_json(),
            R"({"manual_path":null,"installed":[],"active":"whisper-large-v3-turbo","active_version":1,)"
            R"("catalog":[{"id":"m","version":2,"size":3000,"notes":"notes","released":"2026-01-01","is_newer":true}],)"
            R"("error":null,"download":{"phase":"idle","id":"","version":0,"downloaded":0,"total":0,"reason":null,)"
            R"("generation":0},"loaded_model":null,"effective_source":"none","manual_path_exists":false})");
  EXPECT_EQ(log.text(), "");
  EXPECT_FALSE(std::filesystem::exists(manifest_path(home.data_dir())));  // reading wrote no registry
}

TEST_F(ModelCommands, ManualModelFile) {
  write_text(home.path() / "own.bin", "own");
  // The blanks make two answers below differ: the existence flag takes the text as stored, while
  // the source is "manual" and not "manual_missing", so it is decided on the path without the
  // blanks.
  const std::string stored = "  " + (home.path() / "own.bin").string() + " ";
  ASSERT_TRUE(update_config([&](Config& c) { c.whisper_model_path = stored; }));
  publish({{model, bytes}});
  ModelsStatus st = *cmd_models_status(services);
  EXPECT_EQ(st.manual_path, stored);
  EXPECT_FALSE(st.manual_path_exists);  // the stored text, blanks included, names no file
  EXPECT_EQ(st.effective_source, "manual");
  // A manual path skips the catalogue altogether. No request goes out, so there is neither a list
  // nor an error, although a catalogue has been published.
  EXPECT_EQ(st.catalog, std::nullopt);
  EXPECT_EQ(st.error, std::nullopt);
  EXPECT_TRUE(client->requests().empty());
  EXPECT_EQ(cmd_models_download(services, "m").error(), "модель задана вручную — менеджер не управляет загрузкой");

  ASSERT_TRUE(update_config([&](Config& c) { c.whisper_model_path = "/nowhere/own.bin"; }));
  EXPECT_EQ(cmd_models_status(services)->effective_source, "manual_missing");
}

TEST_F(ModelCommands, CatalogueProblemsAreReportedInsideTheStatus) {
  // A missing endpoint does not fail the status call: it returns a value with error set and no
  // catalogue. The download command returns the same text as its own error.
  services.default_endpoints.clear();
  {
    LogCapture log;
    ModelsStatus st = *cmd_models_status(services);
    EXPECT_EQ(st.error, "endpoint обновлений не задан");
    EXPECT_EQ(st.catalog, std::nullopt);
    EXPECT_EQ(log.text(), "[models] endpoint обновлений не задан — каталог недоступен\n");
    EXPECT_EQ(cmd_models_download(services, "m").error(), "endpoint обновлений не задан");
  }
  services.default_endpoints = {kEndpoint};
  LogCapture log;
  ModelsStatus st = *cmd_models_status(services);  // nothing published: 404
  EXPECT_EQ(st.error, "каталог недоступен");
  EXPECT_NE(log.text().find("[models] каталог недоступен: каталог недоступен (https://u.example/feed/models.json): "
                            "HTTP 404 Not Found\n"),
            std::string::npos);
}

TEST_F(ModelCommands, DownloadThroughTheCommandIsUsedAsTheActiveModel) {
  publish({{model, bytes}});
  LogCapture log;
  // The checks follow without waiting, so spawn, transfer and installation must all be over when
  // this call returns.
  ASSERT_TRUE(cmd_models_download(services, "m"));
  // What the speech-model lookup reads: the active pair's entry and its file.
  Manifest m = load_manifest(home.data_dir());
  ASSERT_EQ(m.models.size(), 1u);
  EXPECT_EQ(std::make_pair(m.models[0].id, m.models[0].version), std::make_pair(m.active, m.active_version));
  EXPECT_EQ(read_text(models() / m.models[0].file), bytes);

  ModelsStatus st = *cmd_models_status(services);
  ASSERT_EQ(st.installed.size(), 1u);
  EXPECT_TRUE(st.installed[0].is_active);
  EXPECT_TRUE(st.installed[0].file_exists);
  ASSERT_TRUE(st.catalog);
  EXPECT_FALSE(st.catalog->at(0).is_newer);
  EXPECT_EQ(st.download.phase, DownloadPhase::Completed);

  EXPECT_EQ(cmd_models_download(services, "other").error(), "модель «other» недоступна для этой версии приложения");
}

TEST_F(ModelCommands, SecondDownloadWhileOneRuns) {
  publish({{model, bytes}});
  // Claims the manager with no download body behind it, so it stays busy until the test ends and
  // the command is refused predictably. The refusal uses up no generation: it is still 1 below.
  ASSERT_TRUE(installs->begin_download("m", 2, 3000));
  EXPECT_EQ(cmd_models_download(services, "m").error(), "скачивание уже идёт");
  EXPECT_EQ(installs->download_snapshot().generation, 1u);
  // The first cancel moves the phase to Cancelling. With no body to end the download it stays
  // there, so the second cancel is refused and names that phase.
  ASSERT_TRUE(cmd_models_cancel(services));
  EXPECT_EQ(cmd_models_cancel(services).error(),
            "отмена невозможна: фаза «Cancelling», скачивание уже завершается — дождитесь результата");
}

// A download that could not run, or whose body broke, leaves the manager
// idle with the failure as its outcome: the next download is accepted.
TEST_F(ModelCommands, BrokenDownloadReturnsTheManagerToIdle) {
  struct Case {
    const char* name;
    std::function<void()> break_it;
    std::string error;
  };
  std::vector<Case> cases{
      {"thread cannot start",
       [&] {
         // Throws the error std::thread gives when the system cannot start another thread. The
         // expected text is built from the same what(), because its wording depends on the
         // standard library.
         services.spawn = [](std::function<void()>) {
           throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
         };
       },
       std::string("скачивание не запущено: ") +
           std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what()},
      {"body throws",
       [&] { client->before_chunk = [](std::size_t) { throw std::runtime_error("boom"); }; },
       kDownloadAborted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture and services hold separate pointers, so both are replaced together. Otherwise
    // the command would work on one manager and the checks would read another.
    installs = std::make_shared<InstallManager>();
    services.installs = installs;
    services.spawn = [](std::function<void()> body) { body(); };
    client->before_chunk = nullptr;
    events->clear();
    publish({{model, bytes}});
    c.break_it();
    LogCapture log;
    (void)cmd_models_download(services, "m");
    // Compared with an engaged false, so an empty optional fails the check just as a running
    // download does.
    EXPECT_EQ(installs->download_active(), std::optional<bool>(false));
    DownloadProgress snap = installs->download_snapshot();
    EXPECT_EQ(snap.phase, DownloadPhase::Failed);
    EXPECT_EQ(snap.reason, c.error);
    ASSERT_EQ(events->named("models-download-failed").size(), 1u);
    EXPECT_EQ(events->named("models-download-failed")[0].payload,
              json::write_compact(json::Value{{"error", c.error}, {"id", "m"}, {"phase", "failed"}, {"version", 2}}));

    // Undoes both kinds of damage but keeps the manager, so a failed download that still counted
    // as running would make this one be refused.
    services.spawn = [](std::function<void()> body) { body(); };
    client->before_chunk = nullptr;
    ASSERT_TRUE(cmd_models_download(services, "m"));
    EXPECT_EQ(installs->download_snapshot().phase, DownloadPhase::Completed);
  }
}

TEST_F(ModelCommands, ActivateWithoutVersionTakesTheHighestPresentFile) {
  // Versions 1 and 2 have files, 3 has none. Going by the highest number alone would activate 3
  // and leave no usable file, so 2 is expected.
  install({{"m", 1, ""}, {"m", 2, ""}, {"m", 3, "gone.bin"}, {"x", 1, ""}}, "x", 1);
  LogCapture log;
  ASSERT_TRUE(cmd_models_activate(services, "m", std::nullopt));
  Manifest m = load_manifest(home.data_dir());
  EXPECT_EQ(m.active, "m");
  EXPECT_EQ(m.active_version, 2u);
  EXPECT_EQ(cmd_models_activate(services, "none", std::nullopt).error(), "модель «none» не установлена");
}

TEST_F(ModelCommands, SelectAndTheManualPath) {
  install({{"m", 1, ""}, {"m", 2, ""}}, "m", 1);
  ASSERT_TRUE(update_config([](Config& c) { c.whisper_model_path = "/opt/own.bin"; }));
  LogCapture log;
  // The last argument confirms dropping the manual path. Without it the selection is refused while
  // such a path is set, even though version 2 is installed.
  EXPECT_EQ(cmd_models_select(services, "m", 2, false).error(),
            "выбор не применён: активен свой GGML-файл — подтвердите сброс");
  // Confirmed, but version 7 is not installed. That has to be found out before the path is
  // cleared, or the user would lose the manual model and get nothing in its place.
  EXPECT_EQ(cmd_models_select(services, "m", 7, true).error(), "модель «m» v7 не установлена — ручной путь не тронут");
  EXPECT_EQ(load_config().whisper_model_path, "/opt/own.bin");
  ASSERT_TRUE(cmd_models_select(services, "m", 2, true));
  EXPECT_EQ(load_config().whisper_model_path, "");
  EXPECT_EQ(load_manifest(home.data_dir()).active_version, 2u);
  ASSERT_TRUE(cmd_models_select(services, "m", 1, false));  // no manual path: plain activation
  EXPECT_EQ(load_manifest(home.data_dir()).active_version, 1u);
}

TEST_F(ModelCommands, DeleteRefusalsInTheirOrder) {
  // A row that breaks two rules fixes their order: version 5 is not installed, yet the refusal is
  // about the only model. The count in the first two messages includes the active version. The
  // files of the last three rows do not exist, and since a missing file alone does not block a
  // deletion, those refusals come from the name check.
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, std::uint32_t, std::string>> entries;
    std::pair<std::string, std::uint32_t> active;
    std::optional<std::uint32_t> version;
    bool loaded = false;
    std::string error;
  } cases[] = {
      {"two inactive versions, none named", {{"m", 2, ""}, {"m", 3, ""}, {"a", 1, ""}}, {"a", 1}, std::nullopt,
       false, "нужно указать версию модели «m» (установлено версий: 2)"},
      {"only the active version, none named", {{"m", 1, ""}, {"a", 1, ""}}, {"m", 1}, std::nullopt, false,
       "нужно указать версию модели «m» (установлено версий: 1)"},
      {"in memory", {{"m", 1, ""}, {"m", 2, ""}}, {"m", 1}, 2, true,
       "модель «m» v2 загружена в память — сначала активируйте другую версию"},
      {"active", {{"m", 1, ""}, {"m", 2, ""}}, {"m", 1}, 1, false, "нельзя удалить активную модель"},
      {"the only entry, even a version not installed", {{"m", 2, ""}}, {"m", 1}, 5, false,
       "нельзя удалить единственную модель — диктовка перестанет работать"},
      {"not installed", {{"m", 1, ""}, {"m", 2, ""}}, {"m", 1}, 9, false, "модель «m» v9 не установлена"},
      {"parent directory", {{"m", 1, ""}, {"m", 2, "../x.bin"}}, {"m", 1}, 2, false,
       "удаление отклонено: опасное имя файла в manifest: ../x.bin"},
      {"slash", {{"m", 1, ""}, {"m", 2, "sub/x.bin"}}, {"m", 1}, 2, false,
       "удаление отклонено: опасное имя файла в manifest: sub/x.bin"},
      {"the registry itself", {{"m", 1, ""}, {"m", 2, "manifest.json"}}, {"m", 1}, 2, false,
       "удаление отклонено: опасное имя файла в manifest: manifest.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(models());
    install(c.entries, c.active.first, c.active.second);
    // The extra "." makes this path differ from the registry's one as text, so the row passes only
    // if the loaded file is recognised by location and not by plain comparison.
    loaded = c.loaded ? std::optional<Path>(models() / "." / "m-v2.bin") : std::nullopt;
    std::string before = read_text(manifest_path(home.data_dir()));
    LogCapture log;
    EXPECT_EQ(cmd_models_delete(services, "m", c.version).error(), c.error);
    EXPECT_EQ(read_text(manifest_path(home.data_dir())), before);
    EXPECT_EQ(log.text(), "");
  }
}

TEST_F(ModelCommands, DeleteRefusesLinksAndOtherKindsOfFile) {
  install({{"m", 1, ""}, {"m", 2, "link.bin"}, {"m", 3, "dir.bin"}}, "m", 1);
  write_text(home.path() / "outside.bin", "outside");
  ASSERT_EQ(::symlink((home.path() / "outside.bin").c_str(), (models() / "link.bin").c_str()), 0);
  // Needs models() to exist already, since it creates one level only; install() saw to that by
  // writing m-v1.bin.
  std::filesystem::create_directory(models() / "dir.bin");
  EXPECT_EQ(cmd_models_delete(services, "m", 2).error(),
            "удаление отклонено: в manifest symlink, а не файл: " + (models() / "link.bin").string());
  EXPECT_EQ(cmd_models_delete(services, "m", 3).error(),
            "удаление отклонено: в manifest не обычный файл (каталог/сокет/прочее): " + (models() / "dir.bin").string());
  // Following the link would have destroyed a file outside the models directory. Its target must
  // stay intact and the three entries must stay registered.
  EXPECT_EQ(read_text(home.path() / "outside.bin"), "outside");
  EXPECT_EQ(load_manifest(home.data_dir()).models.size(), 3u);
}

TEST_F(ModelCommands, DeleteRemovesTheEntryAndItsFile) {
  install({{"m", 1, ""}, {"m", 2, ""}, {"m", 3, "gone.bin"}}, "m", 1);
  LogCapture log;
  // The result is the number of bytes freed, here the length of "model m-v2.bin": 6 + 8 = 14.
  EXPECT_EQ(cmd_models_delete(services, "m", 2), 14u);
  EXPECT_EQ(cmd_models_delete(services, "m", 3), 0u);  // file removed by hand: entry only, nothing freed
  EXPECT_EQ(log.text(),
            "[models] удалена «m» v2, освобождено 14 байт\n[models] удалена «m» v3, освобождено 0 байт\n");
  EXPECT_FALSE(std::filesystem::exists(models() / "m-v2.bin"));
  Manifest m = load_manifest(home.data_dir());
  // Deleting version 3 was still allowed because two entries were left after version 2 had gone.
  // Version 1 is now the only one.
  ASSERT_EQ(m.models.size(), 1u);
  EXPECT_EQ(m.models[0].version, 1u);
  for (const auto& entry : std::filesystem::directory_iterator(models()))
    EXPECT_EQ(entry.path().filename().string().find("tombstone"), std::string::npos) << entry.path();
}

TEST_F(ModelCommands, DeleteWithoutVersionTakesTheOnlyInactiveOne) {
  install({{"m", 1, ""}, {"m", 2, ""}}, "m", 1);
  LogCapture log;
  // Version 1 is active and cannot go, so 2 is the single candidate and need not be named.
  ASSERT_TRUE(cmd_models_delete(services, "m", std::nullopt));
  EXPECT_EQ(load_manifest(home.data_dir()).models.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(models() / "m-v2.bin"));
}

TEST_F(ModelCommands, FailedSaveBringsTheFileBack) {
  install({{"m", 1, ""}, {"m", 2, ""}}, "m", 1);
  std::string before = read_text(manifest_path(home.data_dir()));
  // Any file write beyond a few bytes fails, as on a full disk.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ would end the process by default. With the signal ignored, a write past the limit
  // fails with an ordinary error that the save can report.
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit tiny = old_limit;
  // The hard limit stays as it was, so the soft one can be raised again afterwards. 16 bytes are
  // too few for a registry with a 64-character digest in each entry, while reading and renaming
  // existing files still work.
  tiny.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto r = cmd_models_delete(services, "m", 2);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // Limit and handler belong to the whole process. Both are restored before the first check,
  // because a failing ASSERT returns early and would leave later tests unable to write files.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("temp-запись manifest: ")) << r.error();
  // The old registry still names this file, so a failed save has to leave it in place with its
  // content.
  EXPECT_EQ(read_text(models() / "m-v2.bin"), "model m-v2.bin");
  EXPECT_EQ(read_text(manifest_path(home.data_dir())), before);
  for (const auto& entry : std::filesystem::directory_iterator(models()))
    EXPECT_EQ(entry.path().filename().string().find("tombstone"), std::string::npos) << entry.path();
}

TEST_F(ModelCommands, StatusAdoptsTheEarlierDefaultModel) {
  // The bundled copy is the reference: a file of that name in models() is adopted when it matches
  // in size and digest.
  bundle = home.path() / "App/Contents/Resources/models";
  write_text(*bundle / kPreviousModelFile, "shipped model");
  write_text(models() / kPreviousModelFile, "shipped model");
  services.default_endpoints.clear();
  {
    LogCapture log;
    ModelsStatus st = *cmd_models_status(services);
    ASSERT_EQ(st.installed.size(), 1u);
    EXPECT_EQ(st.installed[0].id, "whisper-large-v3-turbo");
    EXPECT_TRUE(st.installed[0].is_active);
    EXPECT_NE(log.text().find("[models] прежний v1-файл принят в реестр\n"), std::string::npos);
  }
  EXPECT_EQ(load_manifest(home.data_dir()).models[0].source, "adopted");

  // Otherwise the entry adopted above would still be listed.
  std::filesystem::remove(manifest_path(home.data_dir()));
  write_text(models() / kPreviousModelFile, "another model file");
  LogCapture log;
  EXPECT_TRUE(cmd_models_status(services)->installed.empty());
  EXPECT_NE(log.text().find("[models] прежний ggml-large-v3-turbo.bin: размер 18 != бандл 13 — НЕ принят "
                            "(диагностика: файл повреждён или чужой)\n"),
            std::string::npos);

  write_text(models() / kPreviousModelFile, "another model");  // same size, other bytes
  // A separate capture, so the earlier size message cannot satisfy the search. Both texts are 13
  // bytes long, which leaves the digest to tell them apart.
  LogCapture same_size;
  EXPECT_TRUE(cmd_models_status(services)->installed.empty());
  EXPECT_NE(same_size.text().find("[models] прежний ggml-large-v3-turbo.bin: НЕ принят (sha256 не совпал с "
                                  "доверенным — файл НЕ принят)\n"),
            std::string::npos);
}

TEST_F(ModelCommands, LoadedModelSource) {
  install({{"m", 1, ""}}, "m", 1);
  bundle = home.path() / "App/Contents/Resources/models";
  services.default_endpoints.clear();
  // A registered file is "managed" and takes its entry's id and version. The other two paths have
  // no entry, so their id is empty and their version 0.
  struct Case {
    Path path;
    std::string json;
  } cases[] = {
      {models() / "m-v1.bin", R"({"id":"m","version":1,"path":")" + (models() / "m-v1.bin").string() +
                                  R"(","source":"managed"})"},
      {*bundle / "b.bin", R"({"id":"","version":0,"path":")" + (*bundle / "b.bin").string() + R"(","source":"bundle"})"},
      {"/elsewhere/c.bin", R"({"id":"","version":0,"path":"/elsewhere/c.bin","source":"unknown"})"},
  };
  for (const auto& c : cases) {
    // The bundle and elsewhere files are not created, so their source follows from the path alone.
    loaded = c.path;
    LogCapture log;
    auto j = to_json(*cmd_models_status(services));
    EXPECT_EQ(json::write_compact(j["loaded_model"]), c.json);
    EXPECT_EQ(j["installed"][0]["is_loaded"], c.path == models() / "m-v1.bin");
  }
}

TEST_F(ModelCommands, Prewarm) {
  std::string seen;
  // Succeeds for an empty path and fails for a named one, so it serves both halves of the test: no
  // manual path first, then "/x.bin", whose error must come back unchanged.
  services.speech.acquire = [&](const std::string& path, bool) -> std::expected<void, std::string> {
    seen = path;
    if (path.empty()) return {};
    return std::unexpected("файл не найден");
  };
  EXPECT_EQ(cmd_prewarm(services), "модель в памяти");
  ASSERT_TRUE(update_config([](Config& c) { c.whisper_model_path = "/x.bin"; }));
  EXPECT_EQ(cmd_prewarm(services).error(), "файл не найден");
  EXPECT_EQ(seen, "/x.bin");
}

}  // namespace
}  // namespace talvane
