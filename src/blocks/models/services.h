// What the model manager needs from the rest of the application, gathered
// in one value that the shell builds once at start and hands to the model
// commands, the download task and the self-test.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blocks/models/catalog.h"
#include "blocks/models/files.h"
#include "blocks/models/install.h"
#include "platform/event_sink.h"
#include "platform/fs.h"
#include "platform/http.h"

namespace talvane {

// The speech-model lookup's answer for the status page: the file it would
// load and where it found it ("managed", "bundle" or "cache"); an empty path
// when it found nothing.
struct SpeechModelLookup {
  std::string path;
  std::string source;
};

// The speech-model slot and lookup, provided by the recognition block.
struct SpeechSlotHooks {
  // The path of the model in memory, none when the slot is empty
  // (loaded_model_path).
  std::function<std::optional<Path>()> loaded_model_path;
  // The lookup without a manual path (resolve_speech_model("")).
  std::function<SpeechModelLookup()> lookup;
  // Loads the model for (manual path, use GPU) unless it is already in
  // memory (acquire_speech_model).
  std::function<std::expected<void, std::string>(const std::string& manual_path, bool use_gpu)> acquire;
};

// Connection limits of a model download: a stalled transfer fails instead of
// waiting for ever (a cancel breaks it at once).
struct DownloadLimits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  std::uint64_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
};

struct ModelsServices {
  std::optional<Path> data_dir;  // config_base_dir()
  std::shared_ptr<EventSink> events;
  std::shared_ptr<http::Client> http;
  std::shared_ptr<InstallManager> installs;
  std::vector<std::string> default_endpoints;  // default_update_endpoints()
  std::string app_version = APP_VERSION;
  std::string publisher_key_hex = MODELS_PUBKEY_HEX;
  SpeechSlotHooks speech;
  std::function<std::optional<Path>()> bundle_models_dir = talvane::bundle_models_dir;
  // Runs a detached background task (the download).
  std::function<void(std::function<void()>)> spawn;
  // Re-evaluates the new-model notice after an installation (the model
  // notices of the publisher feeds: model_notice_snapshot followed by
  // notify_model_notice_changed). May be empty.
  std::function<void()> refresh_model_notice;
  std::function<std::expected<std::uint64_t, std::string>(const Path&)> free_space = free_space_bytes;
  // Flushes a finished download to disk before it is installed.
  std::function<std::expected<void, std::string>(const Path&)> flush_file = fs::flush_file;
  PublisherRequestLimits catalog_limits;
  DownloadLimits download_limits;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// The application's services: its data directory, the process-wide HTTP
// client, the built-in endpoints, publisher key and version, and detached
// guarded threads for background work.
ModelsServices default_models_services(std::shared_ptr<EventSink> events, std::shared_ptr<InstallManager> installs,
                                       SpeechSlotHooks speech, std::function<void()> refresh_model_notice = {});

}  // namespace talvane
