/*
 * Loads, edits and saves the model registry, and holds the path, version and time helpers this
 * needs. The three changing calls, activate_model and the two register functions, share one path:
 * take registry_lock(), load_manifest, edit the copy in memory, save_manifest. Loading and saving
 * take no lock themselves, and the mutex is not recursive, so code that already holds it must not
 * call those three. File names read from the manifest go through entry_file_path before they are
 * looked up on disk.
 */
#include "blocks/models/store.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "lib/log.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace talvane {
namespace {

// Atomic, because numbers may be drawn by threads that do not hold registry_lock().
std::atomic<std::uint64_t> g_unique_name_counter{0};

// Two stages share one error channel: text that is not JSON fails in parse_strict, JSON of the
// wrong form in read.
json::Result<Manifest> parse_manifest(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected(value.error());
  Manifest m;
  if (auto r = read(*value, m); !r) return std::unexpected(r.error());
  return m;
}

// stat follows symbolic links, so a link to a directory counts as one; a failed stat counts as
// "not a directory".
bool is_directory_target(const Path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An existing registry that cannot be read is kept once before a save
// replaces it.
void keep_invalid_manifest(const Path& target) {
  struct stat st{};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  auto bytes = fs::read_file(target);
  if (!bytes) return;
  // Bytes that load_manifest would accept need no copy.
  if (text::is_valid_utf8(*bytes) && parse_manifest(*bytes)) return;
  Path bad = target;
  bad += ".bad";
  // The copy has one fixed name, so a later unreadable registry takes the place of an earlier
  // copy. A failed copy is not reported and does not stop the save.
  if (fs::replace_file(bad, *bytes, {.mode = 0644})) {
    logf("models", "manifest.json не читается — прежний файл сохранён как {}", bad.string());
  }
}

}  // namespace

// Fields go into a local entry first, so `out` keeps its old value when any of them fails.
json::Result<void> read(const json::Ordered& v, ModelEntry& out) {
  ModelEntry e;
  auto r = json::StructReader(v, "ModelEntry")
               .required("id", e.id)
               .required("version", e.version)
               .required("file", e.file)
               .required("sha256", e.sha256)
               .required("size", e.size)
               .required("installed_at", e.installed_at)
               .required("source", e.source)
               .finish();
  if (!r) return r;
  out = std::move(e);
  return {};
}

json::Result<void> read(const json::Ordered& v, Manifest& out) {
  Manifest m;
  // Replaces the struct's default of 1, so that a file without the field does not claim version 1.
  // load_manifest then normally finds no entry with version 0 and picks the highest installed one.
  m.active_version = 0;
  auto r = json::StructReader(v, "Manifest")
               .required("active", m.active)
               .optional("active_version", m.active_version)
               .required("models", m.models)
               .finish();
  if (!r) return r;
  out = std::move(m);
  return {};
}

json::Ordered to_json(const Manifest& manifest) {
  json::Ordered models = json::Ordered::array();
  for (const auto& e : manifest.models) {
    json::Ordered o = json::Ordered::object();
    o["id"] = e.id;
    o["version"] = e.version;
    o["file"] = e.file;
    o["sha256"] = e.sha256;
    o["size"] = e.size;
    o["installed_at"] = e.installed_at;
    o["source"] = e.source;
    models.push_back(std::move(o));
  }
  json::Ordered o = json::Ordered::object();
  o["active"] = manifest.active;
  o["active_version"] = manifest.active_version;
  o["models"] = std::move(models);
  return o;
}

Path models_dir(const Path& data_dir) { return data_dir / "models"; }
Path manifest_path(const Path& data_dir) { return models_dir(data_dir) / "manifest.json"; }

// "." would name the directory itself, and an embedded NUL would cut the name short in c_str().
// ".." is refused anywhere in the name, so "a..b.bin" is refused too.
std::optional<Path> entry_file_path(const Path& models_directory, const std::string& file) {
  if (file.empty() || file == "." || file.find('/') != std::string::npos || file.find("..") != std::string::npos ||
      file.find('\0') != std::string::npos)
    return std::nullopt;
  return models_directory / file;
}

std::uint64_t next_unique_name_number() { return g_unique_name_counter.fetch_add(1); }

std::mutex& registry_lock() {
  static std::mutex lock;
  return lock;
}

Manifest load_manifest(const Path& data_dir) {
  auto bytes = fs::read_file(manifest_path(data_dir));
  // A missing file and text that is not UTF-8 both give the default without a log line.
  if (!bytes || !text::is_valid_utf8(*bytes)) return Manifest{};
  auto parsed = parse_manifest(*bytes);
  if (!parsed) {
    logf("models", "manifest.json не читается ({}) — использую дефолт", parsed.error());
    return Manifest{};
  }
  Manifest m = std::move(*parsed);
  bool pair_present = std::any_of(m.models.begin(), m.models.end(), [&](const ModelEntry& e) {
    return e.id == m.active && e.version == m.active_version;
  });
  // The active pair must name a listed entry. With versions 2 and 3 of the active id listed and
  // active_version 0, it becomes 3; with no entry of that id it stays as read. The correction is
  // in memory until some caller saves.
  if (!pair_present) {
    if (auto highest = highest_installed_version(m.models, m.active)) m.active_version = *highest;
  }
  return m;
}

// Call with registry_lock() held from the load on, or a concurrent change is lost.
std::expected<void, std::string> save_manifest(const Path& data_dir, const Manifest& manifest) {
  Path dir = models_dir(data_dir);
  if (auto r = fs::create_dirs(dir); !r) return std::unexpected(r.error());
  Path target = dir / "manifest.json";
  // The temporary file lies beside the target, so the rename stays within one file system.
  auto temp = fs::write_new_temp_beside(target, json::write_pretty(to_json(manifest)), 0666);
  if (!temp) return std::unexpected("temp-запись manifest: " + temp.error());
  // A file cannot be renamed over a directory, so this case is caught early and the temporary file
  // removed.
  if (is_directory_target(target)) {
    ::unlink(temp->c_str());
    return std::unexpected("manifest.json — каталог, а не файл: реестр не записан");
  }
  // Must come before the rename, after which the old bytes are gone.
  keep_invalid_manifest(target);
  if (auto r = fs::rename_synced(*temp, target); !r) return std::unexpected("rename manifest: " + r.error());
  return {};
}

std::expected<void, std::string> activate_model(const Path& data_dir, const std::string& id, std::uint32_t version) {
  std::lock_guard guard(registry_lock());
  Manifest m = load_manifest(data_dir);
  Path dir = models_dir(data_dir);
  auto it = std::find_if(m.models.begin(), m.models.end(), [&](const ModelEntry& e) {
    return e.id == id && e.version == version && entry_file_path(dir, e.file);
  });
  if (it == m.models.end()) return std::unexpected(fmt::format("модель «{}» v{} не установлена", id, version));
  Path file = *entry_file_path(dir, it->file);
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return std::unexpected("файл модели отсутствует: " + file.string());
  // Activating the model that is already active leaves the order alone and logs nothing, but still
  // saves.
  if (m.active != id || m.active_version != version) {
    m.active = id;
    m.active_version = version;
    // Moves the chosen entry to the front and keeps the order of the rest: activating C in [A, B,
    // C] gives [C, A, B]. Afterwards `it` points at a different entry, hence `front` below.
    std::rotate(m.models.begin(), it, it + 1);
    const ModelEntry& front = m.models.front();
    logf("models", "активирована «{}» v{} ({}) — контекст подхватится при следующей диктовке", id, version,
         front.file);
  }
  return save_manifest(data_dir, m);
}

std::expected<void, std::string> register_downloaded_model(const Path& data_dir, const std::string& id,
                                                           std::uint32_t version, const std::string& file,
                                                           const std::string& sha256, std::uint64_t size) {
  std::lock_guard guard(registry_lock());
  Manifest m = load_manifest(data_dir);
  bool was_active = m.active == id && m.active_version == version;
  // Downloading the same id and version again replaces its entry instead of adding a second one.
  std::erase_if(m.models, [&](const ModelEntry& e) { return e.id == id && e.version == version; });
  ModelEntry entry{id, version, file, sha256, size, utc_timestamp(), "downloaded"};
  // The active entry goes back to the front, where activate_model puts it. Others are appended,
  // and the active pair is not changed here.
  if (was_active)
    m.models.insert(m.models.begin(), std::move(entry));
  else
    m.models.push_back(std::move(entry));
  return save_manifest(data_dir, m);
}

std::expected<void, std::string> register_migrated_model(const Path& data_dir, const std::string& file,
                                                         const std::string& sha256, std::uint64_t size) {
  std::lock_guard guard(registry_lock());
  Manifest m = load_manifest(data_dir);
  // Emptiness is tested under the lock, so an entry registered while the file was being copied
  // wins. Id and version equal the Manifest defaults, which makes this entry the active one in a
  // fresh registry.
  if (m.models.empty()) m.models.push_back({kShippedModelId, 1, file, sha256, size, utc_timestamp(), "migrated"});
  return save_manifest(data_dir, m);
}

std::string utc_timestamp_at(std::int64_t seconds) {
  // Keeps the values below non-negative, since integer division rounds towards zero.
  if (seconds < 0) seconds = 0;
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  // Days to civil date, with eras of 400 years starting on 1 March.
  std::int64_t z = days + 719468;
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  // Year within the era, with leap days taken out. For 2000-02-29 (day 11016), z is 730484, era 4
  // and doe 146096, so yoe is 399, y 1999 and doy 365.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. In the same example mp is 11, d is 365 - 337 + 1 = 29 and mo is
  // 2.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t mo = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so 1999 becomes 2000 in the example.
  if (mo <= 2) ++y;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, mo, d, rem / 3600, rem % 3600 / 60, rem % 60);
}

std::string utc_timestamp() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return utc_timestamp_at(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// None means no entry has the id, which differs from version 0. The files themselves are not
// looked at.
std::optional<std::uint32_t> highest_installed_version(const std::vector<ModelEntry>& entries, const std::string& id) {
  std::optional<std::uint32_t> best;
  for (const auto& e : entries)
    if (e.id == id && (!best || e.version > *best)) best = e.version;
  return best;
}

// Tests existence alone; size and hash are not compared.
bool entry_file_present(const std::string& id, const Path& models_directory, const ModelEntry& entry) {
  if (entry.id != id) return false;
  auto file = entry_file_path(models_directory, entry.file);
  struct stat st{};
  return file && ::stat(file->c_str(), &st) == 0;
}

// An existing path is resolved by the system, symbolic links included. The textual way below
// serves paths that realpath cannot resolve: a missing "/x/../y/." becomes "/y".
Path normalize_path_lexically(const Path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved)) return Path(resolved);
  Path absolute = path;
  if (!path.is_absolute()) {
    std::error_code ec;
    Path cwd = std::filesystem::current_path(ec);
    // Without a working directory the path stays relative.
    absolute = ec ? path : cwd / path;
  }
  Path out;
  for (const auto& part : absolute) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      // Stops at the root, so "/.." stays "/"; a leading ".." of a relative path is dropped.
      if (out.has_relative_path()) out = out.parent_path();
      continue;
    }
    out /= part;
  }
  return out;
}

bool same_path_lexical(const Path& a, const Path& b) {
  return normalize_path_lexically(a) == normalize_path_lexically(b);
}

}  // namespace talvane
