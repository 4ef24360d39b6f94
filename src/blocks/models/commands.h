// The model manager's page commands: the status record the page shows, and
// the actions download, cancel, activate, select, delete and preload. Each
// body is a plain function of its arguments and the shared ModelsServices;
// the command table runs them as tasks and turns an error into the reply.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "blocks/models/services.h"
#include "platform/json.h"

namespace talvane {

struct InstalledModelInfo {
  std::string id;
  std::uint32_t version = 0;
  std::uint64_t size = 0;
  std::string installed_at;
  bool file_exists = false;
  bool is_active = false;
  bool is_loaded = false;
};

struct CatalogModelInfo {
  std::string id;
  std::uint32_t version = 0;
  std::uint64_t size = 0;
  std::string notes;
  std::string released;
  bool is_newer = false;
};

struct LoadedModel {
  std::string id;
  std::uint32_t version = 0;
  std::string path;
  std::string source;  // "managed", "bundle" or "unknown"
};

struct ModelsStatus {
  std::optional<std::string> manual_path;
  std::vector<InstalledModelInfo> installed;
  std::string active;
  std::uint32_t active_version = 0;
  std::optional<std::vector<CatalogModelInfo>> catalog;
  std::optional<std::string> error;
  DownloadProgress download;
  std::optional<LoadedModel> loaded_model;
  std::string effective_source;
  bool manual_path_exists = false;
};

json::Ordered to_json(const ModelsStatus& status);

inline constexpr const char* kNoDataDir = "нет каталога конфига";
inline constexpr const char* kNoEndpoint = "endpoint обновлений не задан";
inline constexpr const char* kManualModel = "модель задана вручную — менеджер не управляет загрузкой";

// Everything the model page shows; never fails. Adopts an earlier default
// model file on the way and fetches the catalogue unless a manual model
// file is configured.
ModelsStatus collect_models_status(const ModelsServices& services);
// Fetches the catalogue, begins the download and starts its task.
std::expected<void, std::string> start_model_download(const ModelsServices& services, const std::string& id);

std::expected<ModelsStatus, std::string> cmd_models_status(const ModelsServices& services);
std::expected<void, std::string> cmd_models_download(const ModelsServices& services, const std::string& id);
std::expected<void, std::string> cmd_models_cancel(const ModelsServices& services);
std::expected<void, std::string> cmd_models_activate(const ModelsServices& services, const std::string& id,
                                                     std::optional<std::uint32_t> version);
std::expected<void, std::string> cmd_models_select(const ModelsServices& services, const std::string& id,
                                                   std::uint32_t version, bool clear_manual);
// Answers the number of bytes freed (0 when the file was already gone).
std::expected<std::uint64_t, std::string> cmd_models_delete(const ModelsServices& services, const std::string& id,
                                                            std::optional<std::uint32_t> version);
// "модель в памяти" once the configured speech model is loaded.
std::expected<std::string, std::string> cmd_prewarm(const ModelsServices& services);

}  // namespace talvane
