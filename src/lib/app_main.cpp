/*
 * Prepares the process, points its output at the log and starts the application. The descriptors
 * are filled first, so that a file opened later cannot land on 0, 1 or 2 and receive stray output.
 */
#include "lib/app_main.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "lib/app.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "lib/paths.h"
#include "platform/fs.h"
#include "platform/log_file.h"

namespace talvane {

void prepare_runtime() {
  int null_fd = -1;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // With 0 and 2 closed, 0 is opened on /dev/null and 2 becomes a duplicate of it.
    if (fd > 0 && null_fd >= 0) {
      if (::dup2(null_fd, fd) < 0) std::abort();
      continue;
    }
    int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) std::abort();
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
    null_fd = fd;
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::pthread_setname_np(::pthread_self(), "main");
}

bool redirect_output_to_log(const std::filesystem::path& log_path) {
  // A folder error does not stop the attempt; it only explains a failed open afterwards.
  auto folder = fs::create_private_dirs(log_path.parent_path());
  fs::LogOpening log = fs::open_log_file(log_path.c_str());
  if (log.fd >= 0) {
    ::dup2(log.fd, STDOUT_FILENO);
    ::dup2(log.fd, STDERR_FILENO);
    ::close(log.fd);
  } else {
    std::string why = !folder ? fmt::format("каталог не создан: {}", fs::os_error_text(folder.error()))
                              : fs::describe(log);
    logf("log", "журнал {} не открыт ({}) — пишу в стандартный поток ошибок", log_path.string(), why);
  }
  install_panic_hook(log_path);
  return log.fd >= 0;
}

void app_main() {
  redirect_output_to_log(log_file_path());
  run();
}

}  // namespace talvane
