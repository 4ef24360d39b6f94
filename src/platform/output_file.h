// The one way the programs replace a file they own: the bytes go into a new
// temporary file beside the target, under a name no one can guess, created
// with O_CREAT | O_EXCL | O_NOFOLLOW and the final mode; the file is flushed
// to disk and renamed over the target. Whatever stood at the target's name
// (a file, a FIFO, a symbolic link) is replaced by the rename, never opened
// or followed, and nothing planted at a temporary name is ever written to.
//
// Temporary names are "{target name}.{pid}.{16 random hex digits}.tmp": the
// process id lets the start of the application remove those of writers
// that died (fs::remove_stale_temp_files).
//
// Standard library and POSIX only: notary, which links nothing else of the
// application, compiles this file on its own. Errors are errno values.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include <sys/types.h>

namespace talvane::fs {

// Writes every byte, continuing short writes and retrying interrupted ones.
// False on an error, with errno set.
bool write_all(int fd, std::string_view bytes);

// fsync that is retried while interrupted by a signal.
int fsync_retrying(int fd);

// Flushes the directory holding `file`, so a rename into it is on disk.
void flush_directory_of(const std::filesystem::path& file);

struct WriteOptions {
  mode_t mode = 0666;       // at creation, less the umask
  bool exact_mode = false;  // the mode whatever the umask (0600 for secrets)
  bool flush = true;        // the file and then its directory reach the disk
};

// A new, empty file beside `target`, open for writing.
struct NewFile {
  int fd = -1;
  std::filesystem::path path;
};
std::expected<NewFile, int> create_temp_beside(const std::filesystem::path& target, const WriteOptions& options);

// Writes `bytes` to a new temporary file beside `target` and closes it
// (flushed first unless told not to); the file's path. The file is removed
// when any step fails.
std::expected<std::filesystem::path, int> write_temp_beside(const std::filesystem::path& target,
                                                            std::string_view bytes, const WriteOptions& options);

// Renames `temp` over `target` (flushing the directory when asked); removes
// `temp` when the rename fails.
std::expected<void, int> rename_over(const std::filesystem::path& temp, const std::filesystem::path& target,
                                     bool flush = true);

enum class ReplaceStep { WriteTemp, Rename };
struct ReplaceFailure {
  ReplaceStep step = ReplaceStep::WriteTemp;
  int err = 0;
};

// write_temp_beside, then rename_over.
std::expected<void, ReplaceFailure> replace_with(const std::filesystem::path& target, std::string_view bytes,
                                                 const WriteOptions& options = {});

}  // namespace talvane::fs
