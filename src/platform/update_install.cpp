#include "platform/update_install.h"

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/update_archive.h"

namespace talvane::updater {
namespace {

namespace stdfs = std::filesystem;

stdfs::path beside(const stdfs::path& installation, std::string_view role) {
  unsigned char random[6];
  crypto::random_bytes(random, sizeof random);
  std::string name = fmt::format(".{}.{}-{}", installation.filename().string(), role,
                                 crypto::to_hex(std::string_view(reinterpret_cast<char*>(random), sizeof random)));
  return installation.parent_path() / name;
}

void remove_quietly(const stdfs::path& path) {
  std::error_code ignored;
  stdfs::remove_all(path, ignored);
}

bool holds_file(const stdfs::path& dir, const char* relative, bool executable) {
  struct stat st{};
  if (::lstat((dir / relative).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return !executable || (st.st_mode & S_IXUSR);
}

}  // namespace

std::expected<stdfs::path, std::string> installation_of(const stdfs::path& executable) {
  stdfs::path bin = executable.parent_path();
  if (bin.filename() != "bin")
    return std::unexpected(fmt::format("the application does not run from an installation ({})", executable.string()));
  stdfs::path installation = bin.parent_path();
  if (!holds_file(installation, kInstallationMarker, false))
    return std::unexpected(
        fmt::format("{} is not an installation of the application (no {})", installation.string(), kInstallationMarker));
  return installation;
}

std::expected<void, std::string> install_archive(std::string_view archive, const stdfs::path& installation,
                                                 const InstallSteps& steps) {
  auto rename_step = steps.rename ? steps.rename : [](const char* from, const char* to) { return std::rename(from, to); };
  auto members = list_members(archive);
  if (!members) return std::unexpected(members.error());
  if (auto ok = check_members(*members); !ok) return ok;

  stdfs::path staging = beside(installation, "staging");
  if (::mkdir(staging.c_str(), 0755) != 0)
    return std::unexpected(fmt::format("cannot create {}: {}", staging.string(), fs::os_error_text(errno)));
  if (auto ok = unpack(archive, staging); !ok) {
    remove_quietly(staging);
    return ok;
  }
  if (!holds_file(staging, kExecutable, true) || !holds_file(staging, kInstallationMarker, false)) {
    remove_quietly(staging);
    return std::unexpected(fmt::format("the update archive does not hold {} and {}", kExecutable, kInstallationMarker));
  }

  stdfs::path old = beside(installation, "old");
  if (rename_step(installation.c_str(), old.c_str()) != 0) {
    int err = errno;
    remove_quietly(staging);
    return std::unexpected(fmt::format("cannot move {} aside: {}", installation.string(), fs::os_error_text(err)));
  }
  if (rename_step(staging.c_str(), installation.c_str()) != 0) {
    int err = errno;
    if (std::rename(old.c_str(), installation.c_str()) != 0)
      return std::unexpected(fmt::format("cannot put the update in place ({}), and the old installation stays at {}",
                                         fs::os_error_text(err), old.string()));
    remove_quietly(staging);
    return std::unexpected(fmt::format("cannot put the update in place: {}", fs::os_error_text(err)));
  }
  fs::flush_directory_of(installation);
  remove_quietly(old);
  return {};
}

}  // namespace talvane::updater
