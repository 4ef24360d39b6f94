/*
 * Copies a bundled model into the data directory when the registry is empty, and runs an
 * end-to-end download check. Migration picks the first .bin entry, checks free space, copies
 * through a temporary file while hashing, renames it and then registers it; failures are logged
 * and not returned. The check reads the status, starts a download of the first newer catalogue
 * model and polls InstallManager until no download is running, counting progress events through a
 * wrapping sink.
 */
#include "blocks/models/startup.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "blocks/models/commands.h"
#include "lib/log.h"
#include "lib/paths.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace talvane {
namespace {

// The model to migrate, chosen from the bundle directory's listing.
std::optional<Path> first_bin_entry(const Path& dir, bool& listed) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  listed = !ec;
  if (ec) return std::nullopt;
  std::vector<std::optional<std::string>> listing;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) {
      listing.push_back(std::nullopt);
      ec.clear();
      continue;
    }
    listing.push_back(it->path().filename().string());
  }
  // Directory iteration has no defined order, so with several .bin files the one listed first is
  // taken, which need not be the first by name.
  auto name = first_bin_name(listing);
  if (!name) return std::nullopt;
  return dir / *name;
}

void migration_not_needed(const std::string& why) {
  log_line("models", why);
  log_line("models", "миграция не требуется");
}

std::expected<void, std::string> copy_and_register(const Path& source, const Path& data_dir,
                                                   const std::function<std::expected<std::uint64_t, std::string>(
                                                       const Path&)>& free_space) {
  struct stat st{};
  if (::stat(source.c_str(), &st) != 0) return std::unexpected(fs::os_error_text(errno));
  auto size = static_cast<std::uint64_t>(st.st_size);
  Path dir = models_dir(data_dir);
  // The directory must exist before the next step, because statvfs, behind the default free_space,
  // fails on a missing path.
  if (auto r = fs::create_dirs(dir); !r) return std::unexpected(r.error());
  auto free = free_space(dir);
  if (!free) return std::unexpected(free.error());
  // Asks for the model's size plus a tenth as reserve: 1000000000 bytes need 1100000000 free. The
  // division rounds down, and a sum that overflows 64 bits counts as not enough space.
  std::uint64_t needed = 0;
  if (__builtin_add_overflow(size, size / 10, &needed) || *free < needed)
    return std::unexpected(fmt::format(
        "миграция отменена: на диске {} байт свободно, нужно {} + 10% (размер модели {} байт)", *free, size, size));
  if (source.filename().empty()) return std::unexpected("бандл-модель без имени файла");
  Path destination = dir / source.filename();

  // The copy reaches its final name only whole and on disk, so a crash can
  // never leave a truncated model behind under the registered name.
  auto started = std::chrono::steady_clock::now();
  auto temp = fs::create_temp_beside(destination, {});
  if (!temp) return std::unexpected(fs::os_error_text(temp.error()));
  // copy_into_hashing takes over the descriptor and closes it even on failure, so the error branch
  // has just the file itself to remove. The flush puts the data on disk before the rename below.
  auto digest = copy_into_hashing(source, temp->fd, /*flush=*/true);
  if (!digest) {
    ::unlink(temp->path.c_str());
    return std::unexpected(digest.error());
  }
  if (auto r = fs::rename_synced(temp->path, destination); !r) return std::unexpected(r.error());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::string file_name = text::from_utf8_lossy(destination.filename().string());
  // Registration comes after the rename, so the manifest does not name a file that has yet to
  // reach its place.
  if (auto r = register_migrated_model(data_dir, file_name, *digest, size); !r) return std::unexpected(r.error());
  logf("models", "миграция: {} → {} ({} байт за {:.1f} с, sha256 {})", source.string(), destination.string(), size,
       seconds, *digest);
  logf("models", "миграция завершена: {} байт за {:.1f} с → {}", size, seconds, destination.string());
  return {};
}

}  // namespace

// The extension is what follows the last dot, compared with case: "a.tar.bin" matches, while
// "a.BIN" and "a.bin.part" do not. A leading dot starts a hidden name and not an extension, so
// ".bin" is skipped, as are entries without a name.
std::optional<std::string> first_bin_name(const std::vector<std::optional<std::string>>& listing) {
  for (const auto& name : listing) {
    if (!name) continue;
    auto dot = name->rfind('.');
    if (dot != std::string::npos && dot != 0 && name->substr(dot + 1) == "bin") return name;
  }
  return std::nullopt;
}

void migrate_bundled_model() { migrate_bundled_model_from(bundle_models_dir(), config_base_dir()); }

void migrate_bundled_model_from(
    const std::optional<Path>& bundle_dir, const std::optional<Path>& data_dir,
    const std::function<std::expected<std::uint64_t, std::string>(const Path&)>& free_space) {
  if (!bundle_dir) return migration_not_needed("миграция: платформа не macOS — no-op");
  if (!data_dir) {
    logf("models", "миграция не удалась: {} — работаю на бандловой копии", "нет config-каталога платформы");
    return;
  }
  // Any registered model stops the migration, not just the bundled one, so a later start does not
  // repeat the copy.
  if (!load_manifest(*data_dir).models.empty())
    return migration_not_needed("миграция не требуется: модель уже в реестре");
  bool listed = false;
  auto source = first_bin_entry(*bundle_dir, listed);
  if (!source)
    return migration_not_needed(fmt::format("миграция не требуется: в бандле нет моделей ({})", bundle_dir->string()));
  if (auto r = copy_and_register(*source, *data_dir, free_space); !r)
    logf("models", "миграция не удалась: {} — работаю на бандловой копии", r.error());
}

namespace {

// Forwards every event and counts the progress events on the way.
class ProgressCountingSink : public EventSink {
 public:
  // `inner` may be null; events are then counted and reported as delivered. The counter is atomic
  // because the download may emit from its own thread while run_models_e2e reads the total.
  explicit ProgressCountingSink(std::shared_ptr<EventSink> inner) : inner_(std::move(inner)) {}
  std::expected<void, std::string> emit_all(std::string_view event, std::string_view payload) override {
    if (event == "models-progress") progress_.fetch_add(1);
    if (!inner_) return {};
    return inner_->emit_all(event, payload);
  }
  std::uint64_t progress() const { return progress_.load(); }

 private:
  std::shared_ptr<EventSink> inner_;
  std::atomic<std::uint64_t> progress_{0};
};

}  // namespace

// Blocks the calling thread for the start delay and the whole download, so it belongs on a thread
// that may wait.
void run_models_e2e(const ModelsServices& services, ModelsE2eTiming timing) {
  std::this_thread::sleep_for(timing.start_delay);
  ModelsStatus status = collect_models_status(services);
  std::size_t catalog_rows = status.catalog ? status.catalog->size() : 0;
  logf("models-e2e", "статус: installed={} active={} catalog={} error={}", status.installed.size(),
       status.active.empty() ? "нет" : status.active, catalog_rows,
       status.error ? "Some(" + debug_quote(*status.error) + ")" : std::string("None"));
  if (!status.catalog) return log_line("models-e2e", "каталог недоступен — тест завершён");
  auto row = std::find_if(status.catalog->begin(), status.catalog->end(),
                          [](const CatalogModelInfo& c) { return c.is_newer; });
  if (row == status.catalog->end()) return log_line("models-e2e", "новой модели нет — тест завершён");
  logf("models-e2e", "скачиваю {} v{} ({} байт)…", row->id, row->version, row->size);

  auto counter = std::make_shared<ProgressCountingSink>(services.events);
  // Only the sink is replaced in this copy. `installs` is a shared pointer, so both values refer
  // to the same InstallManager and the loop below can watch the download through `services`.
  ModelsServices counted = services;
  counted.events = counter;
  if (auto r = start_model_download(counted, row->id); !r)
    return logf("models-e2e", "ОШИБКА скачивания: {}", r.error());
  for (;;) {
    std::this_thread::sleep_for(timing.poll_interval);
    auto active = services.installs->download_active();
    // A finished download empties the current slot whether it succeeded, failed or was cancelled,
    // so each outcome ends the wait. No value means the slot is broken and would stay so, and
    // waiting on would never end.
    if (!active || !*active) break;
  }
  logf("models-e2e", "скачивание завершено, событий прогресса: {}", counter->progress());
}

}  // namespace talvane
