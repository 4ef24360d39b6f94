// The installation directory: which one an update may replace, our own
// names beside it, and the repair of an install that a kill cut off.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>

#include <fmt/format.h>
#include <sys/stat.h>

#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/update_install.h"

namespace talvane::updater {
namespace {

namespace stdfs = std::filesystem;

// Shared by the maker and the recogniser of names, so they agree on the length; it must be even,
// as each random byte gives two digits.
constexpr std::size_t kNameHexDigits = 12;

// Uses lstat, so a symbolic link to a file is not accepted as a marker or journal.
bool holds_regular_file(const stdfs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A link to a directory answers false, which keeps renames and scans to real directories.
bool is_directory_entry(const stdfs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Nullopt means that the directory could not be read in full, as distinct from an empty list.
// Sorting makes the first foreign entry the same on each run.
std::optional<std::vector<stdfs::path>> sorted_entries(const stdfs::path& dir) {
  std::error_code ec;
  std::vector<stdfs::path> entries;
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return std::nullopt;
  std::sort(entries.begin(), entries.end());
  return entries;
}

// What the install rules before the program had a directory of its own put
// into the prefix: the marker, bin/ with the programs and lib/ with shared
// libraries. The first entry of `dir` outside that, if any.
std::optional<stdfs::path> first_foreign_entry(const stdfs::path& dir) {
  static constexpr std::array<std::string_view, 5> kPrograms = {"talvane", "bench", "varnish", "herald", "notary"};
  // Matches names such as "libfoo.so" and the versioned "libfoo.so.1".
  auto shared_library = [](std::string_view name) {
    return name.starts_with("lib") && name.find(".so") != std::string_view::npos;
  };
  auto entries = sorted_entries(dir);
  // An unreadable directory is itself reported as foreign, so doubt leads to a refused update and
  // not to a replaced directory.
  if (!entries) return dir;
  for (const auto& entry : *entries) {
    std::string name = entry.filename().string();
    if (name == kInstallationMarker) continue;
    if ((name != "bin" && name != "lib") || !is_directory_entry(entry)) return entry;
    auto inner = sorted_entries(entry);
    if (!inner) return entry;
    for (const auto& file : *inner) {
      std::string file_name = file.filename().string();
      // Libraries may lie in bin/ as well as in lib/, but programs are accepted in bin/ only:
      // "lib/bench" is foreign.
      bool own = name == "bin" ? std::ranges::find(kPrograms, file_name) != kPrograms.end() || shared_library(file_name)
                               : shared_library(file_name);
      // A subdirectory is foreign even under an accepted name, since its contents are not looked
      // at.
      if (!own || is_directory_entry(file)) return file;
    }
  }
  return std::nullopt;
}

void remove_tree(const stdfs::path& path) {
  std::error_code ignored;
  stdfs::remove_all(path, ignored);
}

}  // namespace

// Only composes a name and creates nothing. For /opt/lib/talvane and the role "old" the result
// looks like /opt/lib/.talvane.old-0123456789ab: six random bytes, twelve digits. The shared
// parent lets the trees change places by rename.
stdfs::path fresh_path_beside(const stdfs::path& installation, std::string_view role) {
  unsigned char random[kNameHexDigits / 2];
  crypto::random_bytes(random, sizeof random);
  return installation.parent_path() /
         fmt::format(".{}.{}-{}", installation.filename().string(), role,
                     crypto::to_hex(std::string_view(reinterpret_cast<char*>(random), sizeof random)));
}

// Strict because matching directories get deleted or renamed: exact prefix, exact length,
// lowercase hex. ".talvane.old-12ab" fails on length. As the tail can hold only hex digits, a name
// read from the journal cannot lead into another directory.
bool is_path_beside(std::string_view name, const stdfs::path& installation, std::string_view role) {
  std::string prefix = fmt::format(".{}.{}-", installation.filename().string(), role);
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kNameHexDigits) return false;
  return std::ranges::all_of(name.substr(prefix.size()),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The name is fixed, without a random part, so the next start can find the journal without
// searching.
stdfs::path journal_of(const stdfs::path& installation) {
  return installation.parent_path() / fmt::format(".{}.swap", installation.filename().string());
}

// Works on the path as given, without resolving links: /opt/lib/talvane/bin/talvane yields
// /opt/lib/talvane, provided the marker lies there.
std::expected<stdfs::path, std::string> marked_installation_of(const stdfs::path& executable) {
  stdfs::path bin = executable.parent_path();
  if (bin.filename() != "bin")
    return std::unexpected(fmt::format("the application does not run from an installation ({})", executable.string()));
  stdfs::path installation = bin.parent_path();
  if (!holds_regular_file(installation / kInstallationMarker))
    return std::unexpected(
        fmt::format("{} is not an installation of the application (no {})", installation.string(), kInstallationMarker));
  return installation;
}

std::expected<stdfs::path, std::string> installation_of(const stdfs::path& executable) {
  auto installation = marked_installation_of(executable);
  if (!installation) return installation;
  // A directory named lib/talvane is accepted without looking at its contents. Any other, such as
  // /usr/local for /usr/local/bin/talvane, has to pass the scan below.
  if (installation->filename() == "talvane" && installation->parent_path().filename() == "lib") return installation;
  if (auto foreign = first_foreign_entry(*installation))
    return std::unexpected(fmt::format(
        "обновление не установлено: Talvane установлен в общую папку {}, где есть и чужие файлы ({}), а обновление "
        "заменяет папку установки целиком. Переустановите Talvane (cmake --install): программа ляжет в собственную "
        "папку lib/talvane, и обновления будут менять только её",
        installation->string(), foreign->string()));
  return installation;
}

// The order matters: the journal is settled first, because it may name the only remaining copies,
// and the trees beside the installation are removed only once the installation stands again.
std::vector<std::string> recover_installation(const stdfs::path& installation) {
  std::vector<std::string> done;
  const stdfs::path parent = installation.parent_path();
  const stdfs::path journal = journal_of(installation);

  // A journal names the two trees of an exchange made in two renames; when
  // the installation is missing, the kill fell between them. The staged
  // tree was whole on disk before the journal was written.
  if (holds_regular_file(journal)) {
    auto text = fs::read_file(journal);
    std::string staging, old;
    // An unreadable or oversized journal leaves both names empty; they then fail is_path_beside
    // and nothing is renamed.
    if (text && text->size() < 4096) {
      auto newline = text->find('\n');
      staging = text->substr(0, newline);
      // Takes the text between the first and second newline. For "a\nb\n" they are at 1 and 3,
      // giving length 3 - 1 - 1 = 1. Without a second newline the rest of the text is taken.
      if (newline != std::string::npos) old = text->substr(newline + 1, text->find('\n', newline + 1) - newline - 1);
    }
    // symlink_status does not follow links, so even a dangling link under the installation's name
    // counts as present and is not renamed over.
    if (is_path_beside(staging, installation, "staging") && is_path_beside(old, installation, "old") &&
        !stdfs::exists(stdfs::symlink_status(installation))) {
      // The staged tree is tried first, which finishes the update; the old tree is the fallback,
      // which undoes it.
      if (is_directory_entry(parent / staging) && std::rename((parent / staging).c_str(), installation.c_str()) == 0)
        done.push_back(fmt::format("прерванная установка завершена: новая версия в {}", installation.string()));
      else if (is_directory_entry(parent / old) && std::rename((parent / old).c_str(), installation.c_str()) == 0)
        done.push_back(fmt::format("прерванная установка отменена: прежняя версия в {}", installation.string()));
      fs::flush_directory_of(installation);
    }
    // The journal stays while the installation is missing, so a later start can try again. If the
    // kill came before the first rename or after the second, the installation is already here and
    // the journal is just dropped.
    if (is_directory_entry(installation)) {
      std::error_code ignored;
      stdfs::remove(journal, ignored);
      fs::flush_directory_of(journal);
    }
  }
  std::string journal_name = journal.filename().string();
  // The filter limits this to temporary files left from writing this installation's journal; those
  // for other targets stay.
  for (const auto& path : fs::remove_stale_temp_files(
           parent, [&](std::string_view target) { return target == journal_name; }))
    done.push_back(fmt::format("удалён брошенный файл {}", path.string()));

  // Without the installation in place nothing beside it may go: it may be
  // the only copy.
  if (!is_directory_entry(installation)) return done;
  // The entries are collected before the first removal, so deleting does not disturb the listing.
  // If the parent cannot be read, the list is empty and nothing is removed.
  for (const auto& path : sorted_entries(parent).value_or(std::vector<stdfs::path>{})) {
    std::string name = path.filename().string();
    // After an exchange in one rename the old tree bears the staging name, so both roles are
    // cleared here.
    if (!is_path_beside(name, installation, "staging") && !is_path_beside(name, installation, "old")) continue;
    remove_tree(path);
    done.push_back(fmt::format("удалён брошенный каталог {}", path.string()));
  }
  return done;
}

}  // namespace talvane::updater
