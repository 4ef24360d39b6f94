// The data directory's model registry, models/manifest.json: which speech
// models are installed, which file holds each and which one is active.
//
// Readers take no lock and always see a whole file (saves replace it by a
// rename). Every read-modify-write holds registry_lock() from its load to
// the end of its save.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"

namespace talvane {

inline constexpr const char* kShippedModelId = "whisper-large-v3-turbo";

struct ModelEntry {
  std::string id;
  std::uint32_t version = 0;
  std::string file;
  std::string sha256;
  std::uint64_t size = 0;
  std::string installed_at;
  std::string source;
  bool operator==(const ModelEntry&) const = default;
};

struct Manifest {
  std::string active = kShippedModelId;
  std::uint32_t active_version = 1;
  std::vector<ModelEntry> models;
  bool operator==(const Manifest&) const = default;
};

using Path = std::filesystem::path;

json::Result<void> read(const json::Ordered& v, ModelEntry& out);
json::Result<void> read(const json::Ordered& v, Manifest& out);
json::Ordered to_json(const Manifest& manifest);

Path models_dir(const Path& data_dir);
Path manifest_path(const Path& data_dir);

// The entry's file inside the models directory; none when `file` is not a
// bare file name (absolute, with a separator, or with ".."): such an entry
// counts as absent.
std::optional<Path> entry_file_path(const Path& models_directory, const std::string& file);

// Process-wide counter numbering temporary and tombstone files.
std::uint64_t next_unique_name_number();

std::mutex& registry_lock();

// Never fails: unreadable → the default manifest; invalid → logged, default.
Manifest load_manifest(const Path& data_dir);
std::expected<void, std::string> save_manifest(const Path& data_dir, const Manifest& manifest);

std::expected<void, std::string> activate_model(const Path& data_dir, const std::string& id, std::uint32_t version);
std::expected<void, std::string> register_downloaded_model(const Path& data_dir, const std::string& id,
                                                           std::uint32_t version, const std::string& file,
                                                           const std::string& sha256, std::uint64_t size);
std::expected<void, std::string> register_migrated_model(const Path& data_dir, const std::string& file,
                                                         const std::string& sha256, std::uint64_t size);

std::string utc_timestamp();
std::string utc_timestamp_at(std::int64_t seconds_since_epoch);

std::optional<std::uint32_t> highest_installed_version(const std::vector<ModelEntry>& entries, const std::string& id);
bool entry_file_present(const std::string& id, const Path& models_directory, const ModelEntry& entry);

Path normalize_path_lexically(const Path& path);
bool same_path_lexical(const Path& a, const Path& b);

}  // namespace talvane
