/*
 * Keeps one mutex-guarded path for the process and, separately, execs a given path with no
 * arguments beyond the program name.
 */
#include "platform/relaunch.h"

#include <cerrno>
#include <climits>
#include <mutex>

#include <linux/close_range.h>
#include <unistd.h>

#include "platform/fs.h"

namespace talvane {
namespace {

std::mutex& target_lock() {
  static std::mutex lock;
  return lock;
}
std::optional<std::filesystem::path>& target() {
  static std::optional<std::filesystem::path> path;
  return path;
}

}  // namespace

void request_relaunch(const std::filesystem::path& executable) {
  std::lock_guard guard(target_lock());
  if (!target()) target() = executable;
}

std::optional<std::filesystem::path> relaunch_target() {
  std::lock_guard guard(target_lock());
  return target();
}

// Descriptors are only marked close-on-exec, so they stay open here if execv fails.
std::string exec_in_place(const std::filesystem::path& executable) {
  ::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);
  std::string program = executable.string();
  char* argv[] = {program.data(), nullptr};
  ::execv(program.c_str(), argv);
  // Reached only when execv failed, as success does not return.
  return fs::os_error_text(errno);
}

}  // namespace talvane
