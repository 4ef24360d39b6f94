/*
 * Checks which speech model resolve_speech_model picks and what source it reports. Tests build a
 * temporary home, put one-letter files at the candidate places, write the registry through
 * save_manifest where they need one, then compare the resolved path and source. The order they pin
 * is manual path, registry, program bundle, cache. The bundle step goes through a separate probe
 * program whose printed line is compared.
 */
#include <gtest/gtest.h>

#include "blocks/asr/asr.h"
#include "blocks/models/store.h"
#include "support/run_program.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::TempHome;
using testing::write_text;
namespace stdfs = std::filesystem;

// The files a lookup can find, set up under a temporary HOME.
struct Candidates {
  explicit Candidates(const TempHome& home) : home(home) {}

  std::string manual() const { return (home.path() / "manual.bin").string(); }
  stdfs::path managed() const { return models_dir(home.data_dir()) / "active.bin"; }
  stdfs::path cache() const { return home.path() / "Library/Caches/mirl-echo/whisper/ggml-large-v3-turbo.bin"; }

  void add_manual() const { write_text(manual(), "m"); }
  // Writes the model file and an active registry entry naming it, so disk and registry agree.
  void add_managed() const {
    write_text(managed(), "m");
    register_model("whisper-small", 1, "active.bin");
  }
  void add_cache() const { write_text(cache(), "m"); }

  // Appends an entry to whatever the registry holds and makes it active. Calling it twice with one
  // id would leave two entries.
  void register_model(const std::string& id, std::uint32_t version, const std::string& file) const {
    Manifest m = load_manifest(home.data_dir());
    m.active = id;
    m.active_version = version;
    m.models.push_back({id, version, file, std::string(64, '0'), 1, "2026-01-01T00:00:00Z", "downloaded"});
    // ASSERT_TRUE returns from this helper alone, so after a failed save the calling test still
    // runs on.
    ASSERT_TRUE(save_manifest(home.data_dir(), m));
  }

  // Held by reference, so the TempHome must be declared before the Candidates and outlive it.
  const TempHome& home;
};

TEST(ModelLookup, FirstExistingCandidateWins) {
  struct Case {
    const char* name;
    // Given and existing are separate flags so that a path can be passed whose file is absent.
    bool manual_given, manual_exists, managed, cache;
    ModelSource source;
  };
  const Case cases[] = {
      {"manual first", true, true, true, true, ModelSource::Manual},
      {"missing manual falls through to the registry", true, false, true, true, ModelSource::Managed},
      {"registry before the cache", false, false, true, true, ModelSource::Managed},
      {"cache last", true, false, false, true, ModelSource::Cache},
  };
  for (const auto& c : cases) {
    // A new home for each row keeps files of an earlier row from satisfying a later one.
    TempHome home;
    Candidates files(home);
    if (c.manual_exists) files.add_manual();
    if (c.managed) files.add_managed();
    if (c.cache) files.add_cache();
    auto resolved = resolve_speech_model(c.manual_given ? files.manual() : "");
    EXPECT_EQ(resolved.source, c.source) << c.name;
    std::string expected = c.source == ModelSource::Manual    ? files.manual()
                           : c.source == ModelSource::Managed ? files.managed().string()
                                                              : files.cache().string();
    EXPECT_EQ(resolved.path, expected) << c.name;
  }
}

TEST(ModelLookup, NothingFoundIsAnEmptyBundlePath) {
  TempHome home;
  auto resolved = resolve_speech_model((home.path() / "absent.bin").string());
  EXPECT_EQ(resolved.path, "");
  // Bundle comes back here with an empty path, so the source alone does not show that a model was
  // found.
  EXPECT_EQ(resolved.source, ModelSource::Bundle);
}

TEST(ModelLookup, AnyKindOfEntryCounts) {
  TempHome home;
  // The manual path is checked for existence, not for being a regular file, so even an empty
  // directory is accepted.
  stdfs::create_directories(home.path() / "dir-as-model");
  auto resolved = resolve_speech_model((home.path() / "dir-as-model").string());
  EXPECT_EQ(resolved.source, ModelSource::Manual);
}

TEST(ModelLookup, RegistryPicksTheActiveVersion) {
  struct Case {
    const char* name;
    std::uint32_t active_version;
    std::string expected_file;  // empty: not found in the registry
  };
  const Case cases[] = {
      {"exact version", 2, "v2.bin"},
      {"version 1", 1, "v1.bin"},
      // Loading the registry repairs an absent active version to the highest.
      {"version not installed", 7, "v2.bin"},
  };
  for (const auto& c : cases) {
    TempHome home;
    Manifest m;
    m.active = "whisper-small";
    m.active_version = c.active_version;
    // The whisper-base entry comes first and shares version 2, so a lookup comparing versions
    // without ids would return other.bin.
    m.models = {{"whisper-base", 2, "other.bin", std::string(64, '0'), 1, "t", "downloaded"},
                {"whisper-small", 1, "v1.bin", std::string(64, '0'), 1, "t", "downloaded"},
                {"whisper-small", 2, "v2.bin", std::string(64, '0'), 1, "t", "downloaded"}};
    ASSERT_TRUE(save_manifest(home.data_dir(), m));
    // All three files exist, so the choice rests on the registry and not on which file happens to
    // be there.
    for (const char* f : {"other.bin", "v1.bin", "v2.bin"}) write_text(models_dir(home.data_dir()) / f, "m");
    auto resolved = resolve_speech_model("");
    EXPECT_EQ(resolved.source, ModelSource::Managed) << c.name;
    EXPECT_EQ(resolved.path, (models_dir(home.data_dir()) / c.expected_file).string()) << c.name;
  }
}

TEST(ModelLookup, RegistryEntryOutsideTheModelsDirectoryCountsAsAbsent) {
  TempHome home;
  Candidates files(home);
  write_text(home.data_dir() / "escaped.bin", "m");
  // The name climbs out of the models directory with "..", so the lookup must pass over the entry
  // and go on to the cache file.
  files.register_model("whisper-small", 1, "../escaped.bin");
  files.add_cache();
  EXPECT_EQ(resolve_speech_model("").source, ModelSource::Cache);
}

// The bundle step depends on where the running program is, so these cases
// run asr_lookup_probe, which lives in test_bundle/Contents/MacOS.
std::string probe(const std::string& manual) { return testing::run_program(TALVANE_LOOKUP_PROBE, {manual}).out; }

TEST(ModelLookup, BundleAfterRegistryBeforeCache) {
  const stdfs::path bundled =
      stdfs::path(TALVANE_LOOKUP_PROBE_CONTENTS) / "Resources/models/ggml-large-v3-turbo.bin";
  std::error_code ec;
  // This file lies outside the temporary home, so a copy left by an interrupted run would break
  // the first expectation. The error_code form keeps a missing file from throwing.
  stdfs::remove(bundled, ec);
  {
    TempHome home;
    Candidates files(home);
    // Candidates are added from the lowest rank to the highest, so each new one has to win while
    // the earlier ones are still present.
    files.add_cache();
    EXPECT_EQ(probe(""), "Cache\t" + files.cache().string() + "\n");
    write_text(bundled, "m");
    EXPECT_EQ(probe(""), "Bundle\t" + bundled.string() + "\n");
    files.add_managed();
    EXPECT_EQ(probe(""), "Managed\t" + files.managed().string() + "\n");
    files.add_manual();
    EXPECT_EQ(probe(files.manual()), "Manual\t" + files.manual() + "\n");
  }
  // The temporary home does not clean this up, and a leftover would change the bundle step for
  // later runs.
  stdfs::remove(bundled, ec);
}

}  // namespace
}  // namespace talvane
