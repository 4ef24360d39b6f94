// The application's log file, opened the way the program opens the other
// files it owns. It holds dictated text, so:
//   - it is opened with O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC (and
//     O_NOCTTY): a link at its name is never followed, and a FIFO there
//     never holds up the start;
//   - only a regular file is kept; anything else (a FIFO, a directory, a
//     device, a socket) is refused;
//   - it is made 0600 whatever the umask, also when it already existed with
//     a wider mode; a file that cannot be made 0600 is refused;
//   - the folders created for it are 0700; folders that exist are left as
//     they are.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include <sys/types.h>

namespace talvane::fs {

enum class LogFault {
  None,
  Link,        // a symbolic link at the log's name, dangling or not
  NotRegular,  // a FIFO, directory, device or socket: `kind` (S_IFMT bits)
  Mode,        // fchmod to 0600 failed: `err`
  Open,        // open(2) or fstat(2) failed otherwise: `err`
};

struct LogOpening {
  int fd = -1;  // open for appending when the fault is None
  LogFault fault = LogFault::None;
  int err = 0;
  mode_t kind = 0;
};

// Opens (creating it when missing) the log file at `path`. Uses only
// async-signal-safe calls (open, fstat, lstat, fchmod, close), so a signal
// handler may call it.
LogOpening open_log_file(const char* path) noexcept;

// Creates `dir` and its missing parents, each 0700 whatever the umask;
// existing folders are left alone. The errno value on failure.
std::expected<void, int> create_private_dirs(const std::filesystem::path& dir);

// Why the log file was not opened, in words.
std::string describe(const LogOpening& opening);

}  // namespace talvane::fs
