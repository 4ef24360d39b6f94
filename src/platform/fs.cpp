#include "platform/fs.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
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

std::expected<void, std::string> flush_file(const Path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  bool ok = fsync_retrying(fd) == 0;
  int err = errno;
  ::close(fd);
  if (!ok) return std::unexpected(os_error_text(err));
  return {};
}

void flush_directory_of(const Path& file) {
  Path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync_retrying(fd);
  ::close(fd);
}

namespace {

// Writes `bytes` to the new file `fd` at `temp`, flushes and closes it; the
// file is removed when any step fails.
std::expected<void, std::string> fill_synced(int fd, const Path& temp, std::string_view bytes) {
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

}  // namespace

std::expected<void, std::string> write_synced(const Path& temp, std::string_view bytes, mode_t mode) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return fill_synced(fd, temp, bytes);
}

std::expected<void, std::string> rename_synced(const Path& temp, const Path& target) {
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(err));
  }
  flush_directory_of(target);
  return {};
}

std::expected<void, ReplaceError> replace_file(const Path& target, const Path& temp, std::string_view bytes,
                                               mode_t mode) {
  if (auto r = write_synced(temp, bytes, mode); !r) return std::unexpected(ReplaceError{ReplaceStep::WriteTemp, r.error()});
  if (auto r = rename_synced(temp, target); !r) return std::unexpected(ReplaceError{ReplaceStep::Rename, r.error()});
  return {};
}

std::expected<Path, std::string> write_new_temp_beside(const Path& target, std::string_view bytes, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    unsigned char random[8];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
      return std::unexpected(os_error_text(errno));
    std::string suffix;
    for (unsigned char b : random) suffix += fmt::format("{:02x}", b);
    const Path temp = target.parent_path() / fmt::format("{}.{}.tmp", target.filename().string(), suffix);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST && attempt < 8) continue;
    if (fd < 0) return std::unexpected(os_error_text(errno));
    if (auto filled = fill_synced(fd, temp, bytes); !filled) return std::unexpected(filled.error());
    return temp;
  }
}

std::expected<void, RenameError> rename_new_synced(const Path& temp, const Path& target) {
  int rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  // A file system without the no-replace rename: a hard link is just as
  // unable to replace an entry.
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) rc = ::link(temp.c_str(), target.c_str());
  int err = errno;
  if (rc != 0 || ::access(temp.c_str(), F_OK) == 0) ::unlink(temp.c_str());
  if (rc != 0) return std::unexpected(RenameError{err == EEXIST, os_error_text(err)});
  flush_directory_of(target);
  return {};
}

Path temp_name_beside(const Path& target) {
  static std::atomic<unsigned long long> counter{0};
  return target.parent_path() /
         fmt::format("{}.{}.{}.tmp", target.filename().string(), ::getpid(), counter.fetch_add(1));
}

namespace {

// A run of decimal digits with no sign and no leading zero (as written).
template <class N>
std::optional<N> plain_number(std::string_view digits) {
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  N value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<TempNameParts> parse_temp_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  auto counter_dot = name.rfind('.');
  if (counter_dot == std::string_view::npos) return std::nullopt;
  if (!plain_number<unsigned long long>(name.substr(counter_dot + 1))) return std::nullopt;
  name = name.substr(0, counter_dot);
  auto pid_dot = name.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
  auto pid = plain_number<pid_t>(name.substr(pid_dot + 1));
  if (!pid || *pid <= 0) return std::nullopt;
  return TempNameParts{std::string(name.substr(0, pid_dot)), *pid};
}

bool process_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::vector<Path> remove_stale_temp_files(const Path& dir, const std::function<bool(std::string_view)>& ours,
                                          const std::function<bool(pid_t)>& running) {
  std::vector<Path> removed;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return removed;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto parts = parse_temp_name(it->path().filename().native());
    if (!parts || !ours(parts->target) || running(parts->pid)) continue;
    if (it->symlink_status(ec).type() != std::filesystem::file_type::regular || ec) continue;
    if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
  }
  return removed;
}

}  // namespace talvane::fs
