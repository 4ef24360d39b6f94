/*
 * Builds the whole line in memory, then writes it to standard error under one lock.
 */
#include "lib/log.h"

#include <cerrno>
#include <mutex>
#include <string>

#include <unistd.h>

namespace talvane {

void log_line(std::string_view tag, std::string_view message) {
  std::string line;
  // The 4 covers the opening bracket, the closing bracket with its space, and the newline.
  line.reserve(tag.size() + message.size() + 4);
  line += '[';
  line += tag;
  line += "] ";
  line += message;
  line += '\n';

  static std::mutex stderr_lock;
  std::lock_guard guard(stderr_lock);
  std::string_view rest = line;
  // After a short write the loop continues with the bytes still left.
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace talvane
