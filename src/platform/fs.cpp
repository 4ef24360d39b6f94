#include "platform/fs.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace talvane::fs {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::expected<std::string, std::string> read_file(const Path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error_text(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

std::expected<void, std::string> create_dirs(const Path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return {};
}

int fsync_retrying(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::expected<void, std::string> write_file(const Path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  bool written = write_all(fd, bytes);
  int err = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) return std::unexpected(os_error_text(err));
  return {};
}

namespace {

void fsync_directory_of(const Path& file) {
  Path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync_retrying(fd);
  ::close(fd);
}

}  // namespace

std::expected<void, std::string> write_synced(const Path& temp, std::string_view bytes, mode_t mode) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  bool ok = write_all(fd, bytes) && fsync_retrying(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(err));
  }
  return {};
}

std::expected<void, std::string> rename_synced(const Path& temp, const Path& target) {
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(err));
  }
  fsync_directory_of(target);
  return {};
}

std::expected<void, ReplaceError> replace_file(const Path& target, const Path& temp, std::string_view bytes,
                                               mode_t mode) {
  if (auto r = write_synced(temp, bytes, mode); !r) return std::unexpected(ReplaceError{ReplaceStep::WriteTemp, r.error()});
  if (auto r = rename_synced(temp, target); !r) return std::unexpected(ReplaceError{ReplaceStep::Rename, r.error()});
  return {};
}

Path temp_name_beside(const Path& target) {
  static std::atomic<unsigned long long> counter{0};
  return target.parent_path() /
         fmt::format("{}.{}.{}.tmp", target.filename().string(), ::getpid(), counter.fetch_add(1));
}

}  // namespace talvane::fs
