// cmd_models_delete: removes one installed version from the registry and
// its file from the disk. The file is first set aside under a tombstone
// name, so that a registry that cannot be saved gets its file back.
#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "blocks/models/commands.h"
#include "lib/log.h"
#include "platform/fs.h"

namespace talvane {
namespace {

// Registry names are joined to the models directory, so each must be a single path component. The
// explicit length 4 keeps the NUL byte in the searched set; without it the view would end before
// the NUL and a name containing one would pass.
bool dangerous_entry_name(const std::string& name) {
  return name.empty() || name == "." || name == ".." || name == "manifest.json" ||
         name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos;
}

// Picks the version to delete when the caller gave none, provided exactly one installed version of
// id is not active. count receives the installed versions of id, the active one included, for the
// error text. With v1 and v2 installed and v2 active it returns 1 and sets count to 2; an added v3
// makes two candidates, so it returns nothing and count is 3.
std::optional<std::uint32_t> only_inactive_version(const Manifest& m, const std::string& id, std::size_t& count) {
  std::vector<std::uint32_t> candidates;
  count = 0;
  for (const auto& e : m.models) {
    if (e.id != id) continue;
    ++count;
    if (!(e.id == m.active && e.version == m.active_version)) candidates.push_back(e.version);
  }
  if (candidates.size() != 1) return std::nullopt;
  return candidates.front();
}

}  // namespace

std::expected<std::uint64_t, std::string> cmd_models_delete(const ModelsServices& s, const std::string& id,
                                                            std::optional<std::uint32_t> requested) {
  if (!s.data_dir) return std::unexpected(kNoDataDir);
  const Path& data_dir = *s.data_dir;
  const Path dir = models_dir(data_dir);
  if (!requested) {
    std::size_t count = 0;
    requested = only_inactive_version(load_manifest(data_dir), id, count);
    if (!requested)
      return std::unexpected(fmt::format("нужно указать версию модели «{}» (установлено версий: {})", id, count));
  }
  const std::uint32_t version = *requested;
  auto matches = [&](const ModelEntry& e) { return e.id == id && e.version == version; };

  if (auto loaded = s.speech.loaded_model_path ? s.speech.loaded_model_path() : std::nullopt) {
    Manifest m = load_manifest(data_dir);
    auto it = std::find_if(m.models.begin(), m.models.end(), matches);
    if (it != m.models.end() && same_path_lexical(dir / it->file, *loaded))
      return std::unexpected(
          fmt::format("модель «{}» v{} загружена в память — сначала активируйте другую версию", id, version));
  }

  // The registry is read again under the lock, which is held until return, so a version picked
  // earlier without it is checked afresh, and load, change and save form one step for other
  // holders of the lock.
  std::lock_guard guard(registry_lock());
  Manifest m = load_manifest(data_dir);
  if (id == m.active && version == m.active_version) return std::unexpected("нельзя удалить активную модель");
  // Counts the entries of all models, not the versions of this id.
  if (m.models.size() < 2)
    return std::unexpected("нельзя удалить единственную модель — диктовка перестанет работать");
  auto it = std::find_if(m.models.begin(), m.models.end(), matches);
  if (it == m.models.end()) return std::unexpected(fmt::format("модель «{}» v{} не установлена", id, version));
  const std::string name = it->file;
  if (dangerous_entry_name(name))
    return std::unexpected("удаление отклонено: опасное имя файла в manifest: " + name);

  Path target = dir / name;
  std::optional<Path> tombstone;
  std::uint64_t freed = 0;
  struct stat st{};
  // lstat looks at the entry itself, so a link is refused below and not followed. A file already
  // gone is no error: tombstone stays empty, freed stays 0 and the registry entry is still
  // removed.
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT)
      return std::unexpected(
          fmt::format("не удалось проверить файл модели {}: {}", target.string(), fs::os_error_text(errno)));
  } else if (S_ISLNK(st.st_mode)) {
    return std::unexpected("удаление отклонено: в manifest symlink, а не файл: " + target.string());
  } else if (!S_ISREG(st.st_mode)) {
    return std::unexpected("удаление отклонено: в manifest не обычный файл (каталог/сокет/прочее): " +
                           target.string());
  } else {
    freed = static_cast<std::uint64_t>(st.st_size);
    Path parent = target.parent_path();
    if (parent.empty()) return std::unexpected("путь без parent: " + target.string());
    std::error_code ec;
    Path canonical_parent = std::filesystem::canonical(parent, ec);
    if (ec) return std::unexpected(fmt::format("canonicalize {}: {}", parent.string(), fs::os_error_text(ec.value())));
    Path canonical_dir = std::filesystem::canonical(dir, ec);
    if (ec) return std::unexpected(fmt::format("canonicalize {}: {}", dir.string(), fs::os_error_text(ec.value())));
    // Both sides are resolved, so a models directory reached through a link still compares equal
    // to itself.
    if (canonical_parent != canonical_dir)
      return std::unexpected(fmt::format("удаление отклонено: файл вне каталога моделей ({} ≠ {})",
                                         canonical_parent.string(), canonical_dir.string()));
    auto aside = tombstone_path(dir, name, static_cast<std::uint64_t>(::getpid()), next_unique_name_number());
    if (!aside) return std::unexpected(aside.error());
    if (::rename(target.c_str(), aside->c_str()) != 0)
      return std::unexpected(fmt::format("tombstone-rename {}: {}", target.string(), fs::os_error_text(errno)));
    tombstone = *aside;
  }

  std::erase_if(m.models, matches);
  // The active version was refused above, so this applies when the registry already named a
  // version that is not installed. With v5 active but only v1, v2 and v3 present, deleting v1
  // moves active_version to 3.
  if (m.active == id && std::none_of(m.models.begin(), m.models.end(), [&](const ModelEntry& e) {
        return e.id == m.active && e.version == m.active_version;
      })) {
    if (auto highest = highest_installed_version(m.models, id)) m.active_version = *highest;
  }

  // If the file was set aside, a failed save is undone by renaming it back. The caller then gets
  // the save error, or, if that rename fails too, a message naming where the file now lies.
  if (auto saved = save_manifest(data_dir, m); !saved) {
    if (!tombstone) return std::unexpected(saved.error());
    if (::rename(tombstone->c_str(), target.c_str()) != 0)
      return std::unexpected(fmt::format(
          "manifest НЕ обновлён, а восстановить файл не удалось: tombstone {} не переименован обратно в {}: {} — "
          "файл лежит под именем tombstone",
          tombstone->string(), target.string(), fs::os_error_text(errno)));
    return std::unexpected(saved.error());
  }
  // The saved registry no longer lists the version, so a failed unlink is reported as an error but
  // the entry is not brought back.
  if (tombstone && ::unlink(tombstone->c_str()) != 0)
    return std::unexpected(
        fmt::format("запись удалена из manifest, но tombstone {} не удалён: {} — файл {} байт остался на диске, "
                    "место НЕ освобождено",
                    tombstone->string(), fs::os_error_text(errno), freed));
  logf("models", "удалена «{}» v{}, освобождено {} байт", id, version, freed);
  return freed;
}

}  // namespace talvane
