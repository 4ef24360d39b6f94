#include "lib/app_main.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "lib/app.h"
#include "lib/panic.h"
#include "lib/paths.h"

namespace talvane {

void prepare_runtime() {
  int null_fd = -1;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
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
  std::error_code ignored;
  std::filesystem::create_directories(log_path.parent_path(), ignored);
  bool redirected = false;
  int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    redirected = true;
  }
  install_panic_hook(log_path);
  return redirected;
}

void app_main() {
  redirect_output_to_log(log_file_path());
  run();
}

}  // namespace talvane
