// A model manager wired to test doubles: a temporary HOME, a scripted HTTP
// client serving a catalogue signed with a test key, recorded events, a
// clock the test moves, and downloads that run on the calling thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blocks/models/commands.h"
#include "blocks/models/download.h"
#include "platform/crypto.h"
#include "support/fake_http_client.h"
#include "support/publisher_keys.h"
#include "support/temp_home.h"

namespace talvane::testing {

// Model bytes of a given length, with a pattern that a shifted copy does not
// reproduce.
inline std::string model_bytes(std::size_t size, unsigned seed = 7) {
  // The product and the seed spread the bytes, and `i / 256` shifts the pattern by one at each
  // 256-byte block, so it doesn't simply repeat every 251 bytes. With seed 7, byte 0 is 119, byte
  // 1 is 250 and byte 2 is 381 % 251 = 130.
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 17 + i / 256) % 251);
  return out;
}

// The constructor hands the doubles to `services`, and its callbacks capture `this` and read the
// members when called. A test can therefore change `loaded`, `bundle`, `free_bytes` or `clock` at
// any point and the next call sees it.
class ModelsFixture : public ::testing::Test {
 protected:
  static constexpr const char* kEndpoint = "https://u.example/feed/latest.json";
  static constexpr const char* kBase = "https://u.example/feed/";

  ModelsFixture() {
    services.data_dir = home.data_dir();
    services.events = events;
    services.http = client;
    services.installs = installs;
    services.default_endpoints = {kEndpoint};
    services.app_version = "1.17.7";
    services.publisher_key_hex = publisher.public_key_hex();
    services.speech.loaded_model_path = [this] { return loaded; };
    services.speech.lookup = [] { return SpeechModelLookup{}; };
    services.bundle_models_dir = [this] { return bundle; };
    // Runs the body before returning, so whatever a command spawns has finished by the time the
    // command returns.
    services.spawn = [](std::function<void()> body) { body(); };
    services.refresh_model_notice = [this] { ++notice_refreshes; };
    services.free_space = [this](const Path&) -> std::expected<std::uint64_t, std::string> { return free_bytes; };
    services.now = [this] { return clock; };
  }

  CatalogModel catalog_model(const std::string& id, std::uint32_t version, const std::string& bytes) const {
    // Size and hash come from `bytes`, so the entry matches its file only if `publish` gets the
    // same bytes. Pair it with others to get a mismatch.
    return {id, version, "files/" + id + ".bin", bytes.size(), crypto::sha256_hex(bytes), "notes", "2026-01-01",
            "1.0"};
  }

  // The models.json text listing `models`.
  static std::string catalog_document(const std::vector<CatalogModel>& models) {
    json::Ordered list = json::Ordered::array();
    for (const auto& m : models) {
      list.push_back({{"id", m.id},
                      {"version", m.version},
                      {"file", m.file},
                      {"size", m.size},
                      {"sha256", m.sha256},
                      {"notes", m.notes ? json::Ordered(*m.notes) : json::Ordered(nullptr)},
                      {"released", m.released ? json::Ordered(*m.released) : json::Ordered(nullptr)},
                      {"minAppVersion", m.min_app_version}});
    }
    return json::write_pretty(json::Ordered{{"models", list}});
  }

  // Serves a signed catalogue of `models` and each model's file.
  void publish(const std::vector<std::pair<CatalogModel, std::string>>& models, FakeRoute file_route = {}) {
    std::vector<CatalogModel> listed;
    for (const auto& [m, bytes] : models) {
      listed.push_back(m);
      // Each file gets a copy of `file_route` with only the body replaced, so its other settings
      // apply to every model and a body set in it is dropped.
      FakeRoute route = file_route;
      route.body = bytes;
      client->route(std::string(kBase) + m.file, route);
    }
    // Serialised once, because the signature must cover exactly the text that is served.
    std::string text = catalog_document(listed);
    client->route(std::string(kBase) + "models.json", {.body = text});
    client->route(std::string(kBase) + "models.json.sig", {.body = publisher.signature_file(text)});
  }

  // Begins and runs one download of `model` on this thread.
  void download(const CatalogModel& model) {
    auto gen = installs->begin_download(model.id, model.version, model.size);
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(gen) << gen.error();
    run_model_download(services, model, kEndpoint, *gen);
  }

  Path models() const { return models_dir(home.data_dir()); }
  // Model "tiny" at version 2 gives `tiny-v2.bin.part`, with `tiny-v2.bin.part.meta` beside it and
  // `tiny-v2.bin` as the final file.
  Path part(const CatalogModel& m) const { return models() / (m.id + "-v" + std::to_string(m.version) + ".bin.part"); }
  Path meta(const CatalogModel& m) const { return Path(part(m).string() + ".meta"); }
  Path final_file(const CatalogModel& m) const {
    return models() / (m.id + "-v" + std::to_string(m.version) + ".bin");
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : events->events()) names.push_back(e.name);
    return names;
  }

  // Declared first, so HOME is already redirected when the other members are built and is restored
  // only after they are gone.
  TempHome home;
  TestPublisher publisher;
  std::shared_ptr<FakeHttpClient> client = std::make_shared<FakeHttpClient>();
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<InstallManager> installs = std::make_shared<InstallManager>();
  ModelsServices services;
  std::optional<Path> loaded;
  std::optional<Path> bundle;
  // 2^40 bytes, 1 TiB.
  std::uint64_t free_bytes = std::uint64_t{1} << 40;
  // Stands still until a test assigns it. Starting an hour past the epoch leaves room for earlier
  // times.
  std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  int notice_refreshes = 0;
};

}  // namespace talvane::testing
