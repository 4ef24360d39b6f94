// The settings record Config and its file config.json.
//
// There is no copy of the settings in memory: every user loads a fresh
// snapshot with load_config, and every change goes through update_config,
// which loads, changes and saves under one process-wide lock so that two
// writers never lose each other's change.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"

namespace talvane {

struct PolishProfile {
  std::string trigger;
  std::string prompt;
  bool operator==(const PolishProfile&) const = default;
};

struct PillPos {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PillPos&) const = default;
};

struct Config {
  bool polish_enabled = true;
  std::optional<std::string> polish_mode;
  std::uint64_t polish_idle_unload_s = 0;
  std::string base_url;
  std::string model;
  bool disable_thinking = true;
  std::vector<PolishProfile> polish_profiles;
  std::string whisper_model_path;
  std::string language;
  std::string hotkey;
  bool auto_paste = true;
  bool use_gpu = true;
  bool stream_asr = true;
  bool enter_finishes = true;
  bool esc_cancels = true;
  bool file_transcribe_button = true;
  std::string api_key;
  std::optional<std::string> skin;
  std::optional<std::string> pill_design;
  std::optional<PillPos> pill_pos;
  std::string update_endpoint;
  std::vector<std::string> update_endpoints;
  std::string last_update_notified;
  bool operator==(const Config&) const = default;
};

inline constexpr const char* kDefaultBaseUrl = "https://api.deepseek.com";
inline constexpr const char* kNoConfigDir = "нет config-каталога платформы";

Config default_config();
std::vector<PolishProfile> default_polish_profiles();

// Creates the settings directory and returns the path of config.json.
std::expected<std::filesystem::path, std::string> config_path();

// Never fails: a missing or invalid file gives the defaults.
Config load_config();
// Writes the whole record; the file is 0600 from its creation on.
std::expected<void, std::string> save_config(const Config& config);

// Load, change, save under the process-wide settings lock. Every
// read-modify-write of config.json goes through here. Returns the saved
// record.
std::expected<Config, std::string> update_config(const std::function<void(Config&)>& change);

// The trimmed api_key of a fresh snapshot, none when blank.
std::optional<std::string> config_api_key();
// "pcs", "off" or "cloud".
std::string effective_polish_mode(const Config& config);

std::vector<std::string> merge_endpoints(const std::string& update_endpoint,
                                         const std::vector<std::string>& update_endpoints,
                                         const std::vector<std::string>& defaults);

// Record <-> JSON, with config.json's reading rules.
json::Result<void> read(const json::Ordered& v, Config& out);
json::Result<void> read(const json::Ordered& v, PolishProfile& out);
json::Result<void> read(const json::Ordered& v, PillPos& out);
json::Ordered to_json(const Config& config);
json::Ordered to_json(const PillPos& pos);

// Parses config.json text; an error for anything that is not a valid file.
json::Result<Config> parse_config(std::string_view text);

}  // namespace talvane
