// File-system helpers shared by every writer of the program's files.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/output_file.h"

namespace talvane::fs {

using Path = std::filesystem::path;

// The operating system's text for an errno value.
std::string os_error_text(int err);

// Reads a whole file. Errors carry the operating system's text; a FIFO,
// device or socket is refused at once, never waited on.
std::expected<std::string, std::string> read_file(const Path& path);

// Creates a directory and its missing parents (0777 before the umask).
std::expected<void, std::string> create_dirs(const Path& dir);

// Flushes a file that is already written (and closed) to disk.
std::expected<void, std::string> flush_file(const Path& path);

// Writes `bytes` to `path` (created 0666 before the umask, or truncated),
// without flushing it to disk. Errors carry the operating system's text.
std::expected<void, std::string> write_file(const Path& path, std::string_view bytes);

struct ReplaceError {
  ReplaceStep step;
  std::string os_message;
};

// Replaces `target` with `bytes` without ever exposing a partial file, the
// one way of output_file.h: a new temporary file beside it (random name,
// O_EXCL | O_NOFOLLOW, the mode of `options`), flushed, renamed over the
// target, the directory flushed. The temporary file is removed on every
// failure.
std::expected<void, ReplaceError> replace_file(const Path& target, std::string_view bytes,
                                               const WriteOptions& options = {});

// Writes `bytes` to a new temporary file beside `target` (output_file.h's
// naming and creation, `mode` less the umask) and flushes it to disk; the
// file's path. The file is removed when any step fails.
std::expected<Path, std::string> write_new_temp_beside(const Path& target, std::string_view bytes, mode_t mode);

// Renames `temp` over `target` and flushes the directory; removes `temp`
// when the rename fails.
std::expected<void, std::string> rename_synced(const Path& temp, const Path& target);

// Renames `temp` to `target` only when nothing is at `target` (no entry
// that appeared meanwhile is ever replaced) and flushes the directory;
// removes `temp` when the rename fails. `exists` tells an entry at target.
struct RenameError {
  bool exists = false;
  std::string os_message;
};
std::expected<void, RenameError> rename_new_synced(const Path& temp, const Path& target);

// The parts of a temporary file's name: the target's file name and the
// writing process; none for any other name. Both namings are known: the
// current "{name}.{pid}.{16 hex digits}.tmp" and the earlier
// "{name}.{pid}.{decimal number}.tmp".
struct TempNameParts {
  std::string target;
  pid_t pid = 0;
};
std::optional<TempNameParts> parse_temp_name(std::string_view name);

// Whether a process with this id exists (it may belong to another user).
bool process_running(pid_t pid);

// Removes from `dir` the temporary files (parse_temp_name) whose target
// `ours` accepts and whose writing process no longer runs; every other file
// is left alone. Returns the removed paths.
std::vector<Path> remove_stale_temp_files(const Path& dir, const std::function<bool(std::string_view)>& ours,
                                          const std::function<bool(pid_t)>& running = process_running);

}  // namespace talvane::fs
