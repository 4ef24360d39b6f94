/*
 * Opens or creates a log file, keeps its descriptor once the checks pass, and makes the folders
 * that lead to it. After a successful open the checks use the descriptor, so swapping what stands
 * at the path cannot change what was examined. A refusal travels as a LogOpening made of plain
 * values, and describe turns it into text as a separate step because that allocates.
 */
#include "platform/log_file.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/fs.h"

namespace talvane::fs {
namespace {

constexpr mode_t kLogMode = 0600;
constexpr mode_t kFolderMode = 0700;

// Callers pass errno as an argument, so it is read before close can overwrite it.
LogOpening refused(int fd, LogFault fault, int err = 0, mode_t kind = 0) noexcept {
  if (fd >= 0) ::close(fd);
  return {.fd = -1, .fault = fault, .err = err, .kind = kind};
}

std::string kind_text(mode_t kind) {
  switch (kind) {
    case S_IFIFO: return "канал (FIFO)";
    case S_IFDIR: return "каталог";
    case S_IFCHR:
    case S_IFBLK: return "устройство";
    case S_IFSOCK: return "сокет";
    default: return "иной объект";
  }
}

}  // namespace

LogOpening open_log_file(const char* path) noexcept {
  // A FIFO without a reader makes this fail with ENXIO instead of waiting; one with a reader opens
  // and is turned away by the fstat check.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kLogMode);
  struct stat st{};
  if (fd < 0) {
    int err = errno;
    // Only to say what stands there: the open itself made the decision.
    if (::lstat(path, &st) == 0) {
      if (S_ISLNK(st.st_mode)) return refused(-1, LogFault::Link);
      if (!S_ISREG(st.st_mode)) return refused(-1, LogFault::NotRegular, 0, st.st_mode & S_IFMT);
    }
    return refused(-1, LogFault::Open, err);
  }
  if (::fstat(fd, &st) != 0) return refused(fd, LogFault::Open, errno);
  if (!S_ISREG(st.st_mode)) return refused(fd, LogFault::NotRegular, 0, st.st_mode & S_IFMT);
  // The mask includes the setuid, setgid and sticky bits: 0644 and 04600 both lead to fchmod, 0600
  // skips it.
  if ((st.st_mode & 07777) != kLogMode && ::fchmod(fd, kLogMode) != 0) return refused(fd, LogFault::Mode, errno);
  return {.fd = fd};
}

std::expected<void, int> create_private_dirs(const std::filesystem::path& dir) {
  // Filled deepest first and walked backwards: for /a/b/c with /a present it holds c, b, and b is
  // made before c.
  std::vector<std::filesystem::path> missing;
  for (auto at = dir; !at.empty(); at = at.parent_path()) {
    struct stat st{};
    if (::stat(at.c_str(), &st) == 0) break;
    if (errno != ENOENT) return std::unexpected(errno);
    missing.push_back(at);
    // The root is its own parent, so without this stop the walk would not end.
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kFolderMode) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else: theirs
      return std::unexpected(errno);
    }
    // The umask may have narrowed the mode; the folder just made is ours.
    int fd = ::open(it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    int changed = ::fchmod(fd, kFolderMode);
    int err = errno;
    ::close(fd);
    if (changed != 0) return std::unexpected(err);
  }
  return {};
}

std::string describe(const LogOpening& opening) {
  switch (opening.fault) {
    case LogFault::None: return "открыт";
    case LogFault::Link: return "на его месте символическая ссылка";
    case LogFault::NotRegular: return fmt::format("на его месте {}, а не обычный файл", kind_text(opening.kind));
    case LogFault::Mode: return fmt::format("права 0600 не выставить: {}", os_error_text(opening.err));
    case LogFault::Open: return os_error_text(opening.err);
  }
  return {};
}

}  // namespace talvane::fs
