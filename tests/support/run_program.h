// Runs a built program as a child process with the test's environment and
// collects its exit status, standard output and standard error.
#pragma once

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fs.h"

namespace talvane::testing {

struct ProgramRun {
  int status = -1;  // the exit status; -1 when it did not exit normally
  bool killed = false;  // it had not ended when the guard ran out
  std::string out;
  std::string err;
};

// `guard`: a generous bound after which a program that should never block
// is killed, so that a hang fails the test instead of stalling it.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              std::optional<std::chrono::milliseconds> guard = std::nullopt) {
  char out_name[] = "/tmp/talvane-run-out-XXXXXX";
  char err_name[] = "/tmp/talvane-run-err-XXXXXX";
  int out_fd = ::mkstemp(out_name);
  int err_fd = ::mkstemp(err_name);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, STDIN_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int wstatus = 0;
  bool killed = false;
  if (guard) {
    const auto deadline = std::chrono::steady_clock::now() + *guard;
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wstatus, 0);
        killed = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else {
    ::waitpid(pid, &wstatus, 0);
  }
  ::close(out_fd);
  ::close(err_fd);
  ProgramRun run;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.killed = killed;
  run.out = fs::read_file(out_name).value_or("");
  run.err = fs::read_file(err_name).value_or("");
  ::unlink(out_name);
  ::unlink(err_name);
  return run;
}

}  // namespace talvane::testing
