/*
 * Replaces a file's contents by writing a temporary file beside it and renaming that over the
 * target. Sharing the folder keeps both on one file system in the ordinary case, so a reader sees
 * the old contents or the new, not a part. With flushing on, the data is synced before the rename
 * and the folder after it. Failures after creation remove the temporary file and return the errno
 * of the step that failed.
 */
#include "platform/output_file.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvane::fs {
using Path = std::filesystem::path;

namespace {

// "{name}.{pid}.{16 random hex digits}.tmp" beside `target`.
std::expected<Path, int> random_name_beside(const Path& target) {
  unsigned char random[8];
  std::size_t got = 0;
  // Continues after a short read or a signal; a result of zero becomes EIO, so the loop cannot
  // spin.
  while (got < sizeof random) {
    ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(n < 0 ? errno : EIO);
    got += static_cast<std::size_t>(n);
  }
  char suffix[2 * sizeof random + 1];
  // Each call writes two digits and a terminator, which the next call overwrites; the last one
  // lands at index 16 of 17.
  for (std::size_t i = 0; i < sizeof random; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
  return target.parent_path() /
         (target.filename().string() + "." + std::to_string(::getpid()) + "." + suffix + ".tmp");
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take fewer bytes than offered, so the rest goes round again.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int fsync_retrying(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Best effort: it reports nothing, since the rename has already happened. A bare file name has an
// empty parent, which stands for the current folder.
void flush_directory_of(const Path& file) {
  Path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync_retrying(fd);
  ::close(fd);
}

std::expected<NewFile, int> create_temp_beside(const Path& target, const WriteOptions& options) {
  for (int attempt = 0;; ++attempt) {
    auto name = random_name_beside(target);
    if (!name) return std::unexpected(name.error());
    int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
    // O_EXCL refuses a name already in use; attempts 0 to 7 retry with a new one, so at most nine
    // names are tried.
    if (fd < 0 && errno == EEXIST && attempt < 8) continue;
    if (fd < 0) return std::unexpected(errno);
    // The umask can narrow the mode given to open, so an exact mode needs this second step.
    if (options.exact_mode && ::fchmod(fd, options.mode) != 0) {
      int err = errno;
      ::close(fd);
      ::unlink(name->c_str());
      return std::unexpected(err);
    }
    return NewFile{fd, std::move(*name)};
  }
}

std::expected<Path, int> write_temp_beside(const Path& target, std::string_view bytes, const WriteOptions& options) {
  auto file = create_temp_beside(target, options);
  if (!file) return std::unexpected(file.error());
  bool ok = write_all(file->fd, bytes) && (!options.flush || fsync_retrying(file->fd) == 0);
  // Saved before close can overwrite it; it has meaning only if a step failed.
  int err = errno;
  // A close error counts as a failed write, but an earlier error keeps its own errno.
  if (::close(file->fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(file->path.c_str());
    return std::unexpected(err);
  }
  return std::move(file->path);
}

// The temporary path is used up either way: renamed on success, removed on failure.
std::expected<void, int> rename_over(const Path& temp, const Path& target, bool flush) {
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(err);
  }
  if (flush) flush_directory_of(target);
  return {};
}

std::expected<void, ReplaceFailure> replace_with(const Path& target, std::string_view bytes,
                                                 const WriteOptions& options) {
  auto temp = write_temp_beside(target, bytes, options);
  if (!temp) return std::unexpected(ReplaceFailure{ReplaceStep::WriteTemp, temp.error()});
  if (auto renamed = rename_over(*temp, target, options.flush); !renamed)
    return std::unexpected(ReplaceFailure{ReplaceStep::Rename, renamed.error()});
  return {};
}

}  // namespace talvane::fs
