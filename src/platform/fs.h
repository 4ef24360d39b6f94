// File-system helpers shared by every writer of the program's files.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace talvane::fs {

using Path = std::filesystem::path;

// The operating system's text for an errno value.
std::string os_error_text(int err);

// Reads a whole file. Errors carry the operating system's text.
std::expected<std::string, std::string> read_file(const Path& path);

// Creates a directory and its missing parents (0777 before the umask).
std::expected<void, std::string> create_dirs(const Path& dir);

// fsync that is retried while interrupted by a signal.
int fsync_retrying(int fd);

// Writes every byte, continuing short writes and retrying interrupted ones.
// False on an error, with errno set.
bool write_all(int fd, std::string_view bytes);

// Writes `bytes` to `path` (created 0666 before the umask, or truncated),
// without flushing it to disk. Errors carry the operating system's text.
std::expected<void, std::string> write_file(const Path& path, std::string_view bytes);

enum class ReplaceStep { WriteTemp, Rename };
struct ReplaceError {
  ReplaceStep step;
  std::string os_message;
};

// Writes `bytes` to `temp` (created with `mode`) and flushes it to disk.
// The file is removed when any step fails.
std::expected<void, std::string> write_synced(const Path& temp, std::string_view bytes, mode_t mode);

// Renames `temp` over `target` and flushes the directory; removes `temp`
// when the rename fails.
std::expected<void, std::string> rename_synced(const Path& temp, const Path& target);

// Replaces `target` with `bytes` without ever exposing a partial file:
// writes `temp` (same directory, created with `mode`), flushes it to disk,
// renames it over the target and flushes the directory. The temporary file
// is removed on every failure.
std::expected<void, ReplaceError> replace_file(const Path& target, const Path& temp, std::string_view bytes,
                                               mode_t mode);

// A temporary name beside `target`: "{name}.{pid}.{n}.tmp" with a
// process-wide counter.
Path temp_name_beside(const Path& target);

}  // namespace talvane::fs
