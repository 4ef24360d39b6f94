/*
 * Exercises the registry of installed models, a manifest.json in the models directory, along with
 * the path, time and version helpers around it. Tests typically prepare a manifest in a temporary
 * home, call one operation and load the file again, so what is checked has been through the disk.
 * Two rules run through them: a manifest that cannot be used gives the default one, and the order
 * of entries carries meaning, with the active model moved to the front.
 */
#include "blocks/models/store.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::LogCapture;
using testing::read_text;
using testing::TempHome;
using testing::write_text;

ModelEntry entry(std::string id, std::uint32_t version, std::string file = "") {
  // Has to run before the return statement moves id away. entry("A", 2) gets the file "A-v2.bin".
  if (file.empty()) file = id + "-v" + std::to_string(version) + ".bin";
  return {std::move(id), version, std::move(file), std::string(64, 'a'), 10, "2026-01-01T00:00:00Z", "downloaded"};
}

// An empty version_member leaves "active_version" out of the document, which a Manifest object
// cannot express; that is why the JSON is edited after conversion. Any other value must be a
// decimal number, or std::stoul throws.
std::string manifest_text(const std::string& active, const std::string& version_member,
                          const std::vector<ModelEntry>& models) {
  Manifest m;
  m.models = models;
  auto j = to_json(m);
  j["active"] = active;
  if (version_member.empty())
    j.erase("active_version");
  else
    j["active_version"] = std::stoul(version_member);
  return json::write_pretty(j);
}

TEST(Manifest, MissingOrUnreadableGivesDefaultSilently) {
  // A null pointer means that no file is written; the other content is not valid UTF-8. The cast
  // gives both list elements the same type, without which the loop would not compile.
  for (const char* content : {(const char*)nullptr, "\xFF\xFE"}) {
    TempHome home;
    if (content) write_text(manifest_path(home.data_dir()), content);
    LogCapture log;
    Manifest m = load_manifest(home.data_dir());
    EXPECT_EQ(m, Manifest{});
    EXPECT_EQ(m.active, "whisper-large-v3-turbo");
    EXPECT_EQ(m.active_version, 1u);
    EXPECT_EQ(log.text(), "");
  }
}

// The rows lack a required member, hold an incomplete entry, carry a negative version or have text
// after the document. A missing "active_version" alone is no error: the last row fails for its
// trailing text only.
TEST(Manifest, InvalidDocumentsAreLoggedAndGiveDefault) {
  const char* invalid[] = {"{}", "{\"active\":\"a\"}", "{\"models\":[]}",
                           "{\"active\":\"a\",\"models\":[{\"id\":\"a\"}]}",
                           "{\"active\":\"a\",\"active_version\":-1,\"models\":[]}",
                           "{\"active\":\"a\",\"models\":[]} trailing"};
  for (const char* text : invalid) {
    TempHome home;
    write_text(manifest_path(home.data_dir()), text);
    LogCapture log;
    // Comparing with a whole default Manifest shows that nothing is kept from a half-valid
    // document, not even its "active" value.
    EXPECT_EQ(load_manifest(home.data_dir()), Manifest{}) << text;
    EXPECT_TRUE(log.text().starts_with("[models] manifest.json не читается (")) << log.text();
    EXPECT_NE(log.text().find(") — использую дефолт\n"), std::string::npos);
  }
}

TEST(Manifest, ActiveVersionIsRepairedInMemory) {
  struct Case {
    std::string active, version;
    std::uint32_t expected;
  };
  // Installed are A v1, A v3 and B v7. For A, an absent version or the uninstalled 2 becomes the
  // highest installed, 3, while 1 exists and stays. C has no entries, so an absent version becomes
  // 0 and a stated 5 is left alone.
  const Case cases[] = {{"A", "", 3}, {"A", "2", 3}, {"A", "1", 1}, {"C", "", 0}, {"C", "5", 5}};
  for (const auto& c : cases) {
    TempHome home;
    std::string text = manifest_text(c.active, c.version, {entry("A", 1), entry("A", 3), entry("B", 7)});
    write_text(manifest_path(home.data_dir()), text);
    Manifest m = load_manifest(home.data_dir());
    EXPECT_EQ(m.active, c.active);
    EXPECT_EQ(m.active_version, c.expected) << c.active << " " << c.version;
    EXPECT_EQ(read_text(manifest_path(home.data_dir())), text);  // not rewritten
  }
}

TEST(Manifest, RegistrationWritesExactBytes) {
  TempHome home;
  ASSERT_TRUE(register_downloaded_model(home.data_dir(), "whisper-small", 2, "ggml-small.bin",
                                        std::string(64, 'f'), 487601967));
  std::string text = read_text(manifest_path(home.data_dir()));
  Manifest m = load_manifest(home.data_dir());
  ASSERT_EQ(m.models.size(), 1u);
  // Fixes member order, two-space indentation and the absence of a final line end. Only
  // installed_at is read back, since it depends on the clock. The active model is still the
  // default: registering does not activate.
  EXPECT_EQ(text,
            "{\n"
            "  \"active\": \"whisper-large-v3-turbo\",\n"
            "  \"active_version\": 1,\n"
            "  \"models\": [\n"
            "    {\n"
            "      \"id\": \"whisper-small\",\n"
            "      \"version\": 2,\n"
            "      \"file\": \"ggml-small.bin\",\n"
            "      \"sha256\": \"" + std::string(64, 'f') + "\",\n"
            "      \"size\": 487601967,\n"
            "      \"installed_at\": \"" + m.models[0].installed_at + "\",\n"
            "      \"source\": \"downloaded\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(Manifest, RegisterReplacesDuplicatesAndPlacesByActivity) {
  TempHome home;
  Manifest m;
  m.active = "A";
  m.active_version = 1;
  // Holds A v1 twice on purpose. Registering A v1 removes both and adds one, 4 - 2 + 1 = 3
  // entries; registering B v1 then swaps one for one and the count stays at 3.
  m.models = {entry("B", 1), entry("A", 1), entry("A", 1), entry("A", 2)};
  ASSERT_TRUE(save_manifest(home.data_dir(), m));

  ASSERT_TRUE(register_downloaded_model(home.data_dir(), "A", 1, "new.bin", "x", 1));
  auto after = load_manifest(home.data_dir()).models;
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].file, "new.bin");  // the active pair goes first

  ASSERT_TRUE(register_downloaded_model(home.data_dir(), "B", 1, "b2.bin", "x", 1));
  after = load_manifest(home.data_dir()).models;
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after.back().file, "b2.bin");  // others go last
}

TEST(Manifest, ActivationMovesEntryFirstAndLogsOnlyOnChange) {
  TempHome home;
  auto dir = models_dir(home.data_dir());
  Manifest m;
  m.active = "A";
  m.active_version = 1;
  m.models = {entry("A", 1), entry("B", 1), entry("A", 2)};
  ASSERT_TRUE(save_manifest(home.data_dir(), m));
  // Activation checks that the model file exists, so each entry needs one on disk.
  for (const auto& e : m.models) write_text(dir / e.file, "model");

  {
    LogCapture log;
    // The order A1, B1, A2 becomes A2, A1, B1: the chosen entry moves to the front and the others
    // keep their relative order.
    ASSERT_TRUE(activate_model(home.data_dir(), "A", 2));
    EXPECT_EQ(log.text(),
              "[models] активирована «A» v2 (A-v2.bin) — контекст подхватится при следующей диктовке\n");
  }
  Manifest after = load_manifest(home.data_dir());
  EXPECT_EQ(after.active_version, 2u);
  ASSERT_EQ(after.models.size(), 3u);
  EXPECT_EQ(after.models[0].file, "A-v2.bin");
  EXPECT_EQ(after.models[1].file, "A-v1.bin");
  EXPECT_EQ(after.models[2].file, "B-v1.bin");

  // Already active: rewritten, nothing logged.
  std::filesystem::remove(manifest_path(home.data_dir()));
  // Stored in compact form so that a rewrite is visible: the content stays equal, and only the
  // change to the pretty form proves that the file was written again.
  write_text(manifest_path(home.data_dir()), json::write_compact(to_json(after)));
  LogCapture log;
  ASSERT_TRUE(activate_model(home.data_dir(), "A", 2));
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(read_text(manifest_path(home.data_dir())), json::write_pretty(to_json(after)));
}

TEST(Manifest, ActivationFailures) {
  TempHome home;
  Manifest m;
  m.models = {entry("A", 1), entry("evil", 1, "../../secret.bin")};
  ASSERT_TRUE(save_manifest(home.data_dir(), m));
  std::string before = read_text(manifest_path(home.data_dir()));

  // The entry is registered, but its file was never created, which gives a different message from
  // an unknown version.
  auto missing_file = activate_model(home.data_dir(), "A", 1);
  ASSERT_FALSE(missing_file);
  EXPECT_EQ(missing_file.error(), "файл модели отсутствует: " + (models_dir(home.data_dir()) / "A-v1.bin").string());

  auto not_installed = activate_model(home.data_dir(), "A", 9);
  ASSERT_FALSE(not_installed);
  EXPECT_EQ(not_installed.error(), "модель «A» v9 не установлена");

  // An entry whose file is not a bare name counts as absent.
  write_text(home.data_dir() / "secret.bin", "x");
  auto unsafe = activate_model(home.data_dir(), "evil", 1);
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error(), "модель «evil» v1 не установлена");
  // None of the three failures may touch the manifest, so its bytes are compared with those saved
  // at the start.
  EXPECT_EQ(read_text(manifest_path(home.data_dir())), before);
}

TEST(Manifest, EntryFileNamesMustBeBare) {
  const std::filesystem::path dir = "/m";
  EXPECT_EQ(entry_file_path(dir, "ggml.bin"), std::filesystem::path("/m/ggml.bin"));
  // Joining an absolute name would discard dir altogether, and "" or "." would mean the directory
  // itself. "x..bin" has no separator but is refused as well, because ".." is not allowed anywhere
  // in the name.
  for (const char* bad : {"", ".", "..", "../x.bin", "/etc/passwd", "a/b.bin", "x..bin"})
    EXPECT_FALSE(entry_file_path(dir, bad)) << bad;
}

TEST(Manifest, MigrationRegistersOnlyIntoAnEmptyRegistry) {
  TempHome home;
  ASSERT_TRUE(register_migrated_model(home.data_dir(), "ggml-large-v3-turbo.bin", "abc", 5));
  Manifest m = load_manifest(home.data_dir());
  ASSERT_EQ(m.models.size(), 1u);
  EXPECT_EQ(m.models[0].id, "whisper-large-v3-turbo");
  EXPECT_EQ(m.models[0].source, "migrated");

  // The second call reports success although it adds nothing, so callers cannot tell from the
  // result whether an entry was written.
  ASSERT_TRUE(register_migrated_model(home.data_dir(), "other.bin", "def", 6));
  EXPECT_EQ(load_manifest(home.data_dir()).models, m.models);
}

TEST(Manifest, DirectoryTargetIsRefusedWithoutLeftovers) {
  TempHome home;
  std::filesystem::create_directories(manifest_path(home.data_dir()));
  auto r = save_manifest(home.data_dir(), Manifest{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "manifest.json — каталог, а не файл: реестр не записан");
  // The one remaining item is the directory called manifest.json, so the failed save left no
  // temporary file next to it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(models_dir(home.data_dir())), {}), 1);
}

// A truncated manifest counts as empty, so registration succeeds and replaces it, but its exact
// bytes are first kept in manifest.json.bad.
TEST(Manifest, InvalidRegistryIsKeptBeforeReplacement) {
  TempHome home;
  write_text(manifest_path(home.data_dir()), "{\"active\":");
  LogCapture log;
  ASSERT_TRUE(register_migrated_model(home.data_dir(), "m.bin", "abc", 5));
  EXPECT_EQ(read_text(models_dir(home.data_dir()) / "manifest.json.bad"), "{\"active\":");
  EXPECT_NE(log.text().find("[models] manifest.json не читается — прежний файл сохранён как"), std::string::npos);
}

// Times before 1970 are clamped to the epoch. 2000 is a leap year because it divides by 400; 2100
// is not, so the last case is one second before 1 March.
TEST(UtcTimestamp, Calendar) {
  EXPECT_EQ(utc_timestamp_at(-5), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_timestamp_at(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_timestamp_at(1797375909), "2026-12-15T23:05:09Z");
  EXPECT_EQ(utc_timestamp_at(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(utc_timestamp_at(4107542399), "2100-02-28T23:59:59Z");
}

// Nothing exists under /nowhere, so those pairs must be settled by normalising the text. The link
// and its target differ as text and match only once the link is resolved.
TEST(SamePath, LexicalAndResolved) {
  TempHome home;
  EXPECT_TRUE(same_path_lexical("/nowhere/a/../b", "/nowhere/b"));
  EXPECT_TRUE(same_path_lexical("/nowhere//b/./", "/nowhere/b"));
  EXPECT_FALSE(same_path_lexical("/nowhere/a", "/nowhere/b"));
  auto target = home.path() / "model.bin";
  write_text(target, "x");
  std::filesystem::create_symlink(target, home.path() / "link.bin");
  EXPECT_TRUE(same_path_lexical(home.path() / "link.bin", target));
}

TEST(HighestVersion, UnsignedComparison) {
  // 4000000000 does not fit a signed 32-bit integer and would turn negative there, making 3 look
  // like the higher version.
  std::vector<ModelEntry> entries = {entry("A", 4000000000u), entry("A", 3), entry("B", 9)};
  EXPECT_EQ(highest_installed_version(entries, "A"), 4000000000u);
  // An id without entries gives no value rather than 0, so callers can tell "not installed" from a
  // version number.
  EXPECT_EQ(highest_installed_version(entries, "C"), std::nullopt);
}

}  // namespace
}  // namespace talvane
