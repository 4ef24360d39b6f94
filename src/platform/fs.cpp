/*
 * Wraps POSIX file calls and the temporary-file helpers, turning errno values into message text
 * through os_error_text. Plain reads and writes open, use and close their own descriptor.
 * Replacement goes through a temporary file beside the target, either in one call or as
 * write_new_temp_beside followed by one of the two renames. Temporary names carry the writer's
 * process id, which parse_temp_name reads back so that remove_stale_temp_files can clear what
 * ended processes left behind.
 */
#include "platform/fs.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace talvane::fs {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::expected<std::string, std::string> read_file(const Path& path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. The type is then checked on the
  // open descriptor, so the path cannot come to name something else in between.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // errno is saved first because close may overwrite it.
    int err = errno;
    ::close(fd);
    return std::unexpected(os_error_text(err));
  }
  // A directory is let through on purpose: the read below then fails and yields the system's own
  // text for it.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("не обычный файл"));
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal arrived before any data was read, so the same read is simply repeated.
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

std::expected<void, std::string> write_file(const Path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  bool written = write_all(fd, bytes);
  int err = errno;
  // A delayed write error may surface only at close, so its failure counts too, but it never hides
  // an earlier write error.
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

std::expected<void, ReplaceError> replace_file(const Path& target, std::string_view bytes,
                                               const WriteOptions& options) {
  auto replaced = replace_with(target, bytes, options);
  if (!replaced) return std::unexpected(ReplaceError{replaced.error().step, os_error_text(replaced.error().err)});
  return {};
}

std::expected<Path, std::string> write_new_temp_beside(const Path& target, std::string_view bytes, mode_t mode) {
  auto temp = write_temp_beside(target, bytes, WriteOptions{.mode = mode});
  if (!temp) return std::unexpected(os_error_text(temp.error()));
  return std::move(*temp);
}

std::expected<void, std::string> rename_synced(const Path& temp, const Path& target) {
  if (auto renamed = rename_over(temp, target); !renamed) return std::unexpected(os_error_text(renamed.error()));
  return {};
}

std::expected<void, RenameError> rename_new_synced(const Path& temp, const Path& target) {
  // The check for an existing entry and the rename are one atomic step; a separate test beforehand
  // would leave a gap for another process.
  int rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  // A file system without the no-replace rename: a hard link is just as
  // unable to replace an entry.
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) rc = ::link(temp.c_str(), target.c_str());
  int err = errno;
  // After a real rename `temp` is already gone. After the hard link the file has both names, so
  // the temporary one is dropped here. `err` was taken earlier because these calls can change
  // errno.
  if (rc != 0 || ::access(temp.c_str(), F_OK) == 0) ::unlink(temp.c_str());
  if (rc != 0) return std::unexpected(RenameError{err == EEXIST, os_error_text(err)});
  flush_directory_of(target);
  return {};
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

// The random part of the current temporary names: 16 lower-case hex digits.
bool random_hex(std::string_view digits) {
  return digits.size() == 16 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Works from the right, since the target's own name may contain dots: "notes.v2.json.4821.17.tmp"
// loses ".tmp", then gives "17", then process 4821, and leaves "notes.v2.json".
std::optional<TempNameParts> parse_temp_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  auto counter_dot = name.rfind('.');
  if (counter_dot == std::string_view::npos) return std::nullopt;
  auto unique = name.substr(counter_dot + 1);
  if (!plain_number<unsigned long long>(unique) && !random_hex(unique)) return std::nullopt;
  name = name.substr(0, counter_dot);
  auto pid_dot = name.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
  auto pid = plain_number<pid_t>(name.substr(pid_dot + 1));
  // from_chars accepts a minus sign for a signed type, so negative ids are refused here along with
  // zero; kill would take either as a process group.
  if (!pid || *pid <= 0) return std::nullopt;
  return TempNameParts{std::string(name.substr(0, pid_dot)), *pid};
}

// Signal 0 delivers nothing and only tests the id; EPERM means the process exists but belongs to
// someone else.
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
    // If the id has since been reused by another process, the file looks live and stays until a
    // later pass.
    if (!parts || !ours(parts->target) || running(parts->pid)) continue;
    // symlink_status does not follow links, so a symbolic link with a matching name is left in
    // place.
    if (it->symlink_status(ec).type() != std::filesystem::file_type::regular || ec) continue;
    if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
  }
  return removed;
}

}  // namespace talvane::fs
