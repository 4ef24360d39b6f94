/*
 * Builds the model status shown to the pages and carries out their commands to download, cancel,
 * activate, select and preload a model. Settings are loaded afresh for each call that needs them,
 * and a non-blank manual model path switches most of the behaviour: no catalogue is fetched,
 * downloads are refused, and selecting a managed model needs confirmation. Otherwise the registry
 * in the data folder says what is installed and active, and the signed catalogue says what can be
 * downloaded. Download state lives in the shared install manager, where a download must be claimed
 * before its task starts and given up if it fails.
 */
#include "blocks/models/commands.h"

#include <algorithm>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "blocks/models/download.h"
#include "lib/config.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "platform/text.h"

namespace talvane {
namespace {

// Follows symbolic links and accepts a directory as well. Any failure of stat, including a denied
// permission, reads as absent.
bool path_exists(const Path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// A path of white space only counts as not set.
bool manual_mode(const Config& config) { return !text::trim(config.whisper_model_path).empty(); }

std::string manual_source(const Config& config) {
  return path_exists(Path(std::string(text::trim(config.whisper_model_path)))) ? "manual" : "manual_missing";
}

json::Ordered string_or_null(const std::optional<std::string>& s) {
  return s ? json::Ordered(*s) : json::Ordered(nullptr);
}

void log_adoption_skipped(const std::string& why) { logf("models", "приём прежнего v1-файла не выполнен: {}", why); }

// An earlier version kept the shipped model as models/ggml-large-v3-turbo.bin;
// a byte-identical copy is taken into the registry.
void adopt_earlier_default_model(const ModelsServices& s) {
  // The callback may be unset, and may also give no folder. Either way there is no reference copy
  // to compare with, so nothing is adopted.
  auto bundle = s.bundle_models_dir ? s.bundle_models_dir() : std::nullopt;
  if (!bundle) return;
  Path bundle_copy = *bundle / kPreviousModelFile;
  Manifest m = load_manifest(*s.data_dir);
  // Once version 1 is registered the work ends here. This matters because every status request
  // outside manual mode with a data folder comes through this function, and the steps below may
  // hash a whole model file.
  if (std::any_of(m.models.begin(), m.models.end(),
                  [](const ModelEntry& e) { return e.id == kShippedModelId && e.version == 1; }))
    return;
  Path earlier = models_dir(*s.data_dir) / kPreviousModelFile;
  if (!path_exists(earlier) || !path_exists(bundle_copy)) return;
  std::error_code ec;
  // The error_code form does not throw if the file disappears after the existence test. The
  // returned size means nothing on failure, so `ec` is tested before it is used.
  auto earlier_size = std::filesystem::file_size(earlier, ec);
  if (ec) return log_adoption_skipped(ec.message());
  auto bundle_size = std::filesystem::file_size(bundle_copy, ec);
  if (ec) return log_adoption_skipped(ec.message());
  // Comparing sizes is cheap and rules out a truncated or different file before any hashing.
  if (earlier_size != bundle_size) {
    logf("models", "прежний {}: размер {} != бандл {} — НЕ принят (диагностика: файл повреждён или чужой)",
         kPreviousModelFile, earlier_size, bundle_size);
    return;
  }
  // The digest is taken from the bundled copy, which serves as the reference. It is handed on with
  // the bundled size as what the earlier file has to match.
  auto digest = sha256_file(bundle_copy);
  if (!digest) return log_adoption_skipped(digest.error());
  // There are three outcomes: an error is logged as a refusal, true as an adoption, and false
  // passes without a log line.
  auto adopted = adopt_previous_file(*s.data_dir, kPreviousModelFile, *digest, bundle_size);
  if (!adopted)
    logf("models", "прежний {}: НЕ принят ({})", kPreviousModelFile, adopted.error());
  else if (*adopted)
    log_line("models", "прежний v1-файл принят в реестр");
}

// Tries the most specific answer first: a registry entry with the same path gives its id and
// version as "managed". Failing that, a path under the bundle folder gives "bundle", and the rest
// stays "unknown", both with an empty id and version 0.
LoadedModel describe_loaded(const ModelsServices& s, const Path& loaded, const Manifest* manifest) {
  LoadedModel out{"", 0, loaded.string(), "unknown"};
  if (manifest) {
    Path dir = models_dir(*s.data_dir);
    for (const auto& e : manifest->models) {
      auto file = entry_file_path(dir, e.file);
      if (file && same_path_lexical(*file, loaded)) return {e.id, e.version, loaded.string(), "managed"};
    }
    auto bundle = s.bundle_models_dir ? s.bundle_models_dir() : std::nullopt;
    if (bundle && loaded.string().starts_with(bundle->string())) out.source = "bundle";
  }
  return out;
}

// A model is newer when no version of it is installed or the highest installed one is lower. With
// 2 installed, catalogue version 3 is newer and version 2 is not.
std::optional<std::vector<CatalogModelInfo>> catalog_rows(const std::vector<CatalogModel>& models,
                                                          const Manifest& manifest) {
  std::vector<CatalogModelInfo> rows;
  for (const auto& c : models) {
    auto installed = highest_installed_version(manifest.models, c.id);
    rows.push_back({c.id, c.version, c.size, c.notes.value_or(""), c.released.value_or(""),
                    !installed || *installed < c.version});
  }
  return rows;
}

std::expected<FetchedCatalog, std::string> fetch_catalog(const ModelsServices& s,
                                                         const std::vector<std::string>& endpoints) {
  return fetch_signed_catalog(*s.http, endpoints, s.app_version, s.publisher_key_hex, s.catalog_limits);
}

}  // namespace

json::Ordered to_json(const ModelsStatus& st) {
  json::Ordered installed = json::Ordered::array();
  for (const auto& i : st.installed) {
    json::Ordered o = json::Ordered::object();
    o["id"] = i.id;
    o["version"] = i.version;
    o["size"] = i.size;
    o["installed_at"] = i.installed_at;
    o["file_exists"] = i.file_exists;
    o["is_active"] = i.is_active;
    o["is_loaded"] = i.is_loaded;
    installed.push_back(std::move(o));
  }
  // Null means that no catalogue was obtained; an empty array means one was fetched but offers
  // nothing for this application. Pages can tell the two apart.
  json::Ordered catalog = nullptr;
  if (st.catalog) {
    catalog = json::Ordered::array();
    for (const auto& c : *st.catalog) {
      json::Ordered o = json::Ordered::object();
      o["id"] = c.id;
      o["version"] = c.version;
      o["size"] = c.size;
      o["notes"] = c.notes;
      o["released"] = c.released;
      o["is_newer"] = c.is_newer;
      catalog.push_back(std::move(o));
    }
  }
  json::Ordered loaded = nullptr;
  if (st.loaded_model) {
    loaded = json::Ordered::object();
    loaded["id"] = st.loaded_model->id;
    loaded["version"] = st.loaded_model->version;
    loaded["path"] = st.loaded_model->path;
    loaded["source"] = st.loaded_model->source;
  }
  json::Ordered o = json::Ordered::object();
  o["manual_path"] = string_or_null(st.manual_path);
  o["installed"] = std::move(installed);
  o["active"] = st.active;
  o["active_version"] = st.active_version;
  o["catalog"] = std::move(catalog);
  o["error"] = string_or_null(st.error);
  o["download"] = to_json(st.download);
  o["loaded_model"] = std::move(loaded);
  o["effective_source"] = st.effective_source;
  o["manual_path_exists"] = st.manual_path_exists;
  return o;
}

ModelsStatus collect_models_status(const ModelsServices& s) {
  ModelsStatus st;
  Config config = load_config();
  bool manual = manual_mode(config);
  if (manual) {
    st.manual_path = config.whisper_model_path;
    st.manual_path_exists = path_exists(Path(config.whisper_model_path));
  }
  // Read once and used for all rows and for the loaded model below, so these parts of the snapshot
  // agree even if another model is loaded meanwhile.
  auto loaded = s.speech.loaded_model_path ? s.speech.loaded_model_path() : std::nullopt;

  // Without a data folder there is no registry, so the function returns before the adoption and
  // the catalogue request. The loaded model is described without a manifest, hence as "unknown".
  if (!s.data_dir) {
    st.error = kNoDataDir;
    st.download = s.installs->download_snapshot();
    if (loaded) st.loaded_model = describe_loaded(s, *loaded, nullptr);
    st.effective_source = manual ? manual_source(config) : "none";
    return st;
  }

  // Has to run before the manifest is loaded below, or a file adopted now would be missing from
  // this snapshot.
  if (!manual) adopt_earlier_default_model(s);

  Manifest manifest = load_manifest(*s.data_dir);
  st.active = manifest.active;
  st.active_version = manifest.active_version;
  Path dir = models_dir(*s.data_dir);
  for (const auto& e : manifest.models) {
    // An entry whose file name yields no usable path is still listed, with the file shown as
    // absent and not loaded.
    auto file = entry_file_path(dir, e.file);
    bool present = file && path_exists(*file);
    bool is_loaded = loaded && file && same_path_lexical(*file, *loaded);
    st.installed.push_back({e.id, e.version, e.size, e.installed_at, present,
                            e.id == manifest.active && e.version == manifest.active_version, is_loaded});
  }
  if (loaded) st.loaded_model = describe_loaded(s, *loaded, &manifest);

  if (manual) {
    st.effective_source = manual_source(config);
  } else {
    SpeechModelLookup lookup = s.speech.lookup ? s.speech.lookup() : SpeechModelLookup{};
    st.effective_source = lookup.path.empty() ? "none" : lookup.source;
  }

  // In manual mode no request is made, and the catalogue stays null without an error.
  if (!manual) {
    // Merges from the settings already loaded instead of calling effective_update_endpoints, which
    // would load them again and could mix two versions of the settings in one snapshot.
    auto endpoints = merge_endpoints(config.update_endpoint, config.update_endpoints, s.default_endpoints);
    if (endpoints.empty()) {
      log_line("models", "endpoint обновлений не задан — каталог недоступен");
      st.error = kNoEndpoint;
    } else if (auto fetched = fetch_catalog(s, endpoints); !fetched) {
      logf("models", "каталог недоступен: {}", fetched.error());
      // The page gets a short text, while the detailed reason goes to the log only. The rest of
      // the status is still returned.
      st.error = "каталог недоступен";
    } else {
      st.catalog = catalog_rows(fetched->models, manifest);
    }
  }
  // Taken last because the catalogue request may last many seconds, and an earlier snapshot would
  // show outdated progress.
  st.download = s.installs->download_snapshot();
  return st;
}

// Fetches the catalogue again instead of relying on what a page last showed, so version, size and
// address come from a freshly verified document. The call returns once the task is started; later
// failures appear in the download state.
std::expected<void, std::string> start_model_download(const ModelsServices& s, const std::string& id) {
  if (manual_mode(load_config())) return std::unexpected(kManualModel);
  auto endpoints = effective_update_endpoints(s.default_endpoints);
  if (endpoints.empty()) return std::unexpected(kNoEndpoint);
  auto fetched = fetch_catalog(s, endpoints);
  if (!fetched) return std::unexpected(fetched.error());
  // The list holds compatible models only, so an id that exists but needs a newer application ends
  // in the same refusal as an unknown one.
  auto it = std::find_if(fetched->models.begin(), fetched->models.end(),
                         [&](const CatalogModel& m) { return m.id == id; });
  if (it == fetched->models.end())
    return std::unexpected(fmt::format("модель «{}» недоступна для этой версии приложения", id));
  // Claims the download before the task exists, so a refusal reaches the caller directly. The
  // generation goes to the task and to the failure calls, tying them to this particular download.
  auto generation = s.installs->begin_download(id, it->version, it->size);
  if (!generation) return std::unexpected(generation.error());
  // A download that never starts, or whose body ends by an exception, must
  // not hold the manager: every later download would be refused.
  try {
    // Everything is captured by value because the task can outlive this call, while `it` points
    // into the local `fetched`.
    s.spawn([services = s, model = *it, endpoint = fetched->endpoint, gen = *generation] {
      if (!run_guarded([&] { run_model_download(services, model, endpoint, gen); }))
        fail_model_download(services, model, gen, kDownloadAborted);
    });
  } catch (const std::system_error& e) {
    // std::thread throws system_error when no thread can be started. The claim is given up first,
    // then the same text goes to the caller.
    std::string message = fmt::format("скачивание не запущено: {}", e.what());
    fail_model_download(s, *it, *generation, message);
    return std::unexpected(message);
  }
  return {};
}

std::expected<ModelsStatus, std::string> cmd_models_status(const ModelsServices& s) {
  return collect_models_status(s);
}

std::expected<void, std::string> cmd_models_download(const ModelsServices& s, const std::string& id) {
  return start_model_download(s, id);
}

std::expected<void, std::string> cmd_models_cancel(const ModelsServices& s) { return s.installs->request_cancel(); }

std::expected<void, std::string> cmd_models_activate(const ModelsServices& s, const std::string& id,
                                                     std::optional<std::uint32_t> version) {
  if (!s.data_dir) return std::unexpected(kNoDataDir);
  if (!version) {
    Manifest m = load_manifest(*s.data_dir);
    Path dir = models_dir(*s.data_dir);
    // `version` doubles as the running maximum over entries whose file is present. With versions
    // 1, 2 and 3 registered and the file of 3 gone, version 2 is activated.
    for (const auto& e : m.models)
      if (entry_file_present(id, dir, e) && (!version || e.version > *version)) version = e.version;
    if (!version) return std::unexpected(fmt::format("модель «{}» не установлена", id));
  }
  return activate_model(*s.data_dir, id, *version);
}

// With a manual path set, the entry and its file are checked before the setting is touched, so a
// refused selection leaves the user's own model in use.
std::expected<void, std::string> cmd_models_select(const ModelsServices& s, const std::string& id,
                                                   std::uint32_t version, bool clear_manual) {
  bool manual = manual_mode(load_config());
  if (!s.data_dir) return std::unexpected(kNoDataDir);
  if (!manual) return activate_model(*s.data_dir, id, version);
  if (!clear_manual) return std::unexpected("выбор не применён: активен свой GGML-файл — подтвердите сброс");
  Manifest m = load_manifest(*s.data_dir);
  auto it = std::find_if(m.models.begin(), m.models.end(),
                         [&](const ModelEntry& e) { return e.id == id && e.version == version; });
  if (it == m.models.end())
    return std::unexpected(fmt::format("модель «{}» v{} не установлена — ручной путь не тронут", id, version));
  // Used for the message only. The checked path may be empty, and then there would be nothing to
  // show.
  Path file = models_dir(*s.data_dir) / it->file;
  auto safe = entry_file_path(models_dir(*s.data_dir), it->file);
  if (!safe || !path_exists(*safe))
    return std::unexpected(
        fmt::format("файл модели «{}» v{} отсутствует ({}) — ручной путь не тронут", id, version, file.string()));
  // The manual path takes precedence over managed models, so it has to be cleared for the
  // selection to count. If the settings cannot be saved, the active model is not changed either.
  if (auto r = update_config([](Config& c) { c.whisper_model_path.clear(); }); !r)
    return std::unexpected("конфиг не сохранён: " + r.error());
  return activate_model(*s.data_dir, id, version);
}

// Loads the model ahead of its first use, with the path and GPU setting as currently configured.
std::expected<std::string, std::string> cmd_prewarm(const ModelsServices& s) {
  Config config = load_config();
  if (!s.speech.acquire) return std::unexpected("модель не загружена");
  // Loading can fail by a returned error or by an exception. Both become an error text, so a
  // standard exception does not escape the page command.
  try {
    if (auto r = s.speech.acquire(config.whisper_model_path, config.use_gpu); !r) return std::unexpected(r.error());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return std::string("модель в памяти");
}

}  // namespace talvane
