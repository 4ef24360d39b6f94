// Which speech model file recognition uses.
#include <sys/stat.h>

#include "blocks/asr/asr.h"
#include "blocks/models/store.h"
#include "lib/paths.h"
#include "platform/text.h"

namespace talvane {
namespace {

constexpr const char* kShippedModelFile = "ggml-large-v3-turbo.bin";

// Existence is the only test: any kind of entry whose metadata can be read.
// A path with a NUL byte names no file.
bool metadata_readable(const std::filesystem::path& p) {
  if (p.native().find('\0') != std::string::npos) return false;
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

std::string path_text(const std::filesystem::path& p) { return text::from_utf8_lossy(p.native()); }

// The active registry entry: the exact active version, else any version of
// the active id.
const ModelEntry* active_entry(const Manifest& manifest) {
  for (const auto& e : manifest.models)
    if (e.id == manifest.active && e.version == manifest.active_version) return &e;
  for (const auto& e : manifest.models)
    if (e.id == manifest.active) return &e;
  return nullptr;
}

// The registry's active model; a registry entry whose file is not a bare
// file name counts as absent.
std::optional<std::filesystem::path> managed_candidate() {
  auto data_dir = config_base_dir();
  if (!data_dir) return std::nullopt;
  Manifest manifest = load_manifest(*data_dir);
  const ModelEntry* entry = active_entry(manifest);
  if (!entry) return std::nullopt;
  return entry_file_path(models_dir(*data_dir), entry->file);
}

}  // namespace

std::optional<std::filesystem::path> bundle_contents_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path().parent_path();
}

ResolvedModel resolve_speech_model(const std::string& manual_path) {
  if (!manual_path.empty() && metadata_readable(manual_path)) return {path_text(manual_path), ModelSource::Manual};

  if (auto managed = managed_candidate(); managed && metadata_readable(*managed))
    return {path_text(*managed), ModelSource::Managed};
  if (auto contents = bundle_contents_dir()) {
    auto bundled = *contents / "Resources/models" / kShippedModelFile;
    if (metadata_readable(bundled)) return {path_text(bundled), ModelSource::Bundle};
  }
  if (auto home = home_dir()) {
    auto cached = *home / "Library/Caches/mirl-echo/whisper" / kShippedModelFile;
    if (metadata_readable(cached)) return {path_text(cached), ModelSource::Cache};
  }
  return {"", ModelSource::Bundle};
}

}  // namespace talvane
