/*
 * Covers the startup work on models: copying a model shipped in the application bundle into the
 * data directory and registering it, then the self test that reads the catalogue and downloads a
 * newer model. The outcome is judged by the log lines together with the files and manifest left on
 * disk. Migration tests inject the bundle path and the free space; self tests publish a catalogue
 * through the shared fixture before calling run().
 */
#include <sstream>

#include <gtest/gtest.h>

#include "blocks/models/startup.h"
#include "lib/config.h"
#include "support/models_fixture.h"

namespace talvane {
namespace {

using testing::LogCapture;
using testing::model_bytes;
using testing::read_text;
using testing::TempHome;
using testing::write_text;

// Keeps log order and drops the line ends, so callers can count lines or take back() without being
// disturbed by output under other tags.
std::vector<std::string> lines_tagged(const std::string& log, const std::string& tag) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(tag)) out.push_back(line);
  return out;
}

class Migration : public ::testing::Test {
 protected:
  // The default of 2^40 bytes lets the space check pass unless a test lowers it. The 64-bit
  // operand is needed because shifting a plain int by 40 is undefined.
  void migrate(std::uint64_t free = std::uint64_t{1} << 40) {
    migrate_bundled_model_from(bundle, home.data_dir(),
                               [free](const Path&) -> std::expected<std::uint64_t, std::string> { return free; });
  }
  // With the error_code a missing models directory yields an empty list instead of an exception.
  // Sorting is needed because directory iteration has no defined order.
  std::vector<std::string> model_dir_names() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(models_dir(home.data_dir()), ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Must stay declared before bundle, whose initializer calls home.path(). The bundle is only a
  // path here; a test that wants the directory to exist has to create it.
  TempHome home;
  Path bundle = home.path() / "App/Contents/Resources/models";
  std::string shipped = model_bytes(5000);
};

TEST_F(Migration, CopiesAndRegistersTheShippedModel) {
  write_text(bundle / "README.txt", "not a model");
  write_text(bundle / "ggml-large-v3-turbo.bin", shipped);
  LogCapture log;
  migrate();
  Path copy = models_dir(home.data_dir()) / "ggml-large-v3-turbo.bin";
  EXPECT_EQ(read_text(copy), shipped);
  Manifest m = load_manifest(home.data_dir());
  ASSERT_EQ(m.models.size(), 1u);
  EXPECT_EQ(m.models[0].id, "whisper-large-v3-turbo");
  EXPECT_EQ(m.models[0].version, 1u);
  EXPECT_EQ(m.models[0].source, "migrated");
  EXPECT_EQ(m.models[0].sha256, crypto::sha256_hex(shipped));
  EXPECT_EQ(m.models[0].size, 5000u);
  // Comparing the whole listing also shows that README.txt was not copied and that no temporary
  // file was left behind.
  EXPECT_EQ(model_dir_names(), (std::vector<std::string>{"ggml-large-v3-turbo.bin", "manifest.json"}));
  auto lines = lines_tagged(log.text(), "[models]");
  ASSERT_EQ(lines.size(), 2u) << log.text();
  // The elapsed time varies from run to run, so only the text on either side of it is compared.
  EXPECT_TRUE(lines[0].starts_with("[models] миграция: " + (bundle / "ggml-large-v3-turbo.bin").string() + " → " +
                                   copy.string() + " (5000 байт за "));
  EXPECT_TRUE(lines[0].ends_with(" с, sha256 " + crypto::sha256_hex(shipped) + ")"));
  EXPECT_TRUE(lines[1].starts_with("[models] миграция завершена: 5000 байт за "));
  EXPECT_TRUE(lines[1].ends_with(" с → " + copy.string()));
}

TEST_F(Migration, NothingToDo) {
  struct Case {
    const char* name;
    std::vector<std::string> bundle_files;  // empty: no bundle directory at all
    bool registry_has_entry;
    // "{}" stands for the bundle path, known only once the fixture exists; it is filled in inside
    // the loop.
    std::string first_line;
  } cases[] = {
      {"registry already lists a model", {"ggml-large-v3-turbo.bin"}, true,
       "[models] миграция не требуется: модель уже в реестре"},
      {"no .bin file", {"notes.txt"}, false, "[models] миграция не требуется: в бандле нет моделей ({})"},
      {"only the bare extension", {".bin"}, false, "[models] миграция не требуется: в бандле нет моделей ({})"},
      {"upper-case extension", {"MODEL.BIN"}, false, "[models] миграция не требуется: в бандле нет моделей ({})"},
      {"bundle directory missing", {}, false, "[models] миграция не требуется: в бандле нет моделей ({})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one fixture, so both directories are cleared first. Otherwise the entry
    // registered by the first row would make every later row stop at "already in the registry".
    std::filesystem::remove_all(home.path() / "App");
    std::filesystem::remove_all(models_dir(home.data_dir()));
    for (const auto& f : c.bundle_files) write_text(bundle / f, "x");
    if (c.registry_has_entry) {
      // Done before the capture starts, so that only output of the migration is compared.
      ASSERT_TRUE(register_downloaded_model(home.data_dir(), "m", 1, "m.bin", "s", 1));
    }
    LogCapture log;
    migrate();
    std::string first = c.first_line;
    if (auto at = first.find("{}"); at != std::string::npos) first.replace(at, 2, bundle.string());
    EXPECT_EQ(log.text(), first + "\n[models] миграция не требуется\n");
    EXPECT_FALSE(std::filesystem::exists(models_dir(home.data_dir()) / "ggml-large-v3-turbo.bin"));
  }
}

// The bundle's listing in its own order: entries it could not read are
// passed over, and the walk goes on to the next.
TEST(MigrationChoice, FirstBinNameSkipsUnreadableEntries) {
  using Listing = std::vector<std::optional<std::string>>;
  // A std::nullopt in the listing is an entry that could not be read. In the first row two of
  // those and notes.txt are passed over and b.bin wins, although a.bin would sort before it.
  struct Case {
    const char* name;
    Listing listing;
    std::optional<std::string> chosen;
  } cases[] = {
      {"unreadable entry first", {std::nullopt, "notes.txt", std::nullopt, "b.bin", "a.bin"}, "b.bin"},
      {"only unreadable entries", {std::nullopt, std::nullopt}, std::nullopt},
      {"listing order, not sorted", {"z.bin", "a.bin"}, "z.bin"},
      {"bare extension and upper case", {".bin", "M.BIN", "m.bin.part", "x.bin"}, "x.bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_bin_name(c.listing), c.chosen) << c.name;
}

TEST_F(Migration, NoBundleOutsideAnApplicationBundle) {
  LogCapture log;
  // No bundle path at all is a different case from a path whose directory is missing, which logs
  // that the bundle holds no models.
  migrate_bundled_model_from(std::nullopt, home.data_dir());
  EXPECT_EQ(log.text(), "[models] миграция: платформа не macOS — no-op\n[models] миграция не требуется\n");
}

// The bound is inclusive: a 100-byte model needs 100 + 10 = 110 bytes, so 109 is refused and 110
// is enough.
TEST_F(Migration, FreeSpaceMustCoverTheModelPlusATenth) {
  write_text(bundle / "m.bin", std::string(100, 'x'));
  {
    LogCapture log;
    migrate(109);
    EXPECT_EQ(log.text(),
              "[models] миграция не удалась: миграция отменена: на диске 109 байт свободно, нужно 100 + 10% (размер "
              "модели 100 байт) — работаю на бандловой копии\n");
    // The refusal comes before anything is written: neither a partial copy nor a manifest appears.
    EXPECT_EQ(model_dir_names(), std::vector<std::string>{});
  }
  LogCapture log;
  migrate(110);
  EXPECT_EQ(load_manifest(home.data_dir()).models.size(), 1u);
}

TEST_F(Migration, FailedCopyLeavesNoModelFileBehind) {
  std::filesystem::create_directories(bundle / "broken.bin");  // reading it fails
  LogCapture log;
  migrate();
  // The text between prefix and suffix depends on the error met, so it is left open. The prefix
  // also proves that the directory was picked as a model by its name and that the failure came
  // later.
  EXPECT_TRUE(log.text().starts_with("[models] миграция не удалась: ")) << log.text();
  EXPECT_TRUE(log.text().ends_with(" — работаю на бандловой копии\n"));
  EXPECT_EQ(model_dir_names(), std::vector<std::string>{});
}

// A manifest that cannot be parsed counts as an empty registry, so the migration goes ahead. The
// migrated entry takes the id that a default manifest already names as active, hence no activation
// step is needed.
TEST_F(Migration, UnreadableRegistryIsReplacedByTheMigratedEntry) {
  write_text(bundle / "m.bin", "model");
  write_text(manifest_path(home.data_dir()), "{broken");
  LogCapture log;
  migrate();
  Manifest m = load_manifest(home.data_dir());
  ASSERT_EQ(m.models.size(), 1u);
  EXPECT_EQ(m.models[0].file, "m.bin");
  EXPECT_EQ(m.active, "whisper-large-v3-turbo");
}

class ModelsSelfTest : public testing::ModelsFixture {
 protected:
  // Each call captures its own log, so a test may run several scenarios and look at each result
  // alone.
  std::vector<std::string> run() {
    LogCapture log;
    run_models_e2e(services, {std::chrono::milliseconds(0), std::chrono::milliseconds(1)});
    return lines_tagged(log.text(), "[models-e2e]");
  }
  // Declared before model, whose initializer describes these bytes.
  std::string bytes = model_bytes(3000);
  CatalogModel model = catalog_model("m", 2, bytes);
};

TEST_F(ModelsSelfTest, DownloadsTheFirstNewerModel) {
  publish({{model, bytes}});
  EXPECT_EQ(run(), (std::vector<std::string>{
                       "[models-e2e] статус: installed=0 active=whisper-large-v3-turbo catalog=1 error=None",
                       "[models-e2e] скачиваю m v2 (3000 байт)…",
                       "[models-e2e] скачивание завершено, событий прогресса: 2",
                   }));
  // The status line was printed before the download with the default model active; the finished
  // download has also made "m" active.
  EXPECT_EQ(load_manifest(home.data_dir()).active, "m");
}

// Three reasons to stop, each cleared before the next is set up: no endpoint, a model path chosen
// in the config, and a download already under way.
TEST_F(ModelsSelfTest, EndsEarly) {
  services.default_endpoints.clear();
  EXPECT_EQ(run(), (std::vector<std::string>{
                       "[models-e2e] статус: installed=0 active=whisper-large-v3-turbo catalog=0 "
                       "error=Some(\"endpoint обновлений не задан\")",
                       "[models-e2e] каталог недоступен — тест завершён",
                   }));

  services.default_endpoints = {kEndpoint};
  publish({{model, bytes}});
  ASSERT_TRUE(update_config([](Config& c) { c.whisper_model_path = "/opt/own.bin"; }));
  EXPECT_EQ(run().back(), "[models-e2e] каталог недоступен — тест завершён");
  // Requests add up over the test, so this shows that neither run so far has contacted the server.
  EXPECT_TRUE(client->requests().empty());

  ASSERT_TRUE(update_config([](Config& c) { c.whisper_model_path = ""; }));
  // Takes the download slot under another id. The run gets as far as starting its download and is
  // refused.
  ASSERT_TRUE(installs->begin_download("x", 1, 1));
  EXPECT_EQ(run().back(), "[models-e2e] ОШИБКА скачивания: скачивание уже идёт");
  // The refused attempt must not overwrite the state of the download that holds the slot.
  EXPECT_EQ(installs->download_snapshot().id, "x");
}

TEST_F(ModelsSelfTest, NothingNewer) {
  publish({{model, bytes}});
  // Version 3 is installed and the catalogue offers 2, so nothing counts as newer. Registration
  // does not require m-v3.bin to exist on disk.
  ASSERT_TRUE(register_downloaded_model(home.data_dir(), "m", 3, "m-v3.bin", model.sha256, 3000));
  EXPECT_EQ(run().back(), "[models-e2e] новой модели нет — тест завершён");
}

}  // namespace
}  // namespace talvane
