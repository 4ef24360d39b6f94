/*
 * Writes "[PANIC]" records with a backtrace to the log file for caught exceptions, std::terminate
 * and fatal signals. install_panic_hook has to run first, since it stores the path and sets the
 * handlers; before that run_guarded still catches but records nothing. An exception under
 * run_guarded ends only that body, while the terminate and signal handlers end the process with
 * status 101.
 */
#include "lib/panic.h"

#include <csignal>
#include <cstring>
#include <exception>

#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/log_file.h"

namespace talvane {
namespace {

// The log's path, whole: a record goes to the file the log went to or, when
// the system refuses that path, nowhere; a shortened path would name
// another file. The signal handler reads it through g_log_path without
// allocating.
std::string g_log_path_text;
// Points into g_log_path_text, so it must be set again whenever that string changes.
const char* g_log_path = "";
bool g_hook_installed = false;

void write_raw(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string location_text(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

// Records at most 128 frames. backtrace_symbols_fd writes straight to the descriptor, without the
// allocation backtrace_symbols makes, so the signal handler can use it too.
void write_backtrace(int fd) {
  void* frames[128];
  int n = ::backtrace(frames, 128);
  ::backtrace_symbols_fd(frames, n, fd);
  write_raw(fd, "\n");
}

// Async-signal-safe: only open, fstat, fchmod, write, backtrace and _exit.
void on_fatal_signal(int sig) {
  int fd = fs::open_log_file(g_log_path).fd;
  if (fd >= 0) {
    write_raw(fd, "[PANIC] panicked at <signal>:0:0:\nfatal signal ");
    // Gives the name without its prefix, "SEGV" for SIGSEGV, and null for an unknown number.
    const char* name = sigabbrev_np(sig);
    write_raw(fd, name ? name : "?");
    write_raw(fd, "\n");
    write_backtrace(fd);
    ::close(fd);
  }
  ::_exit(101);
}

void on_terminate() {
  // Stays empty for an exception not derived from std::exception; the record then has a location
  // but no message.
  std::optional<std::string> message;
  std::string location = "<terminate>:0:0";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const PanicError& e) {
      message = e.what();
      location = location_text(e.where());
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  } else {
    message = "std::terminate called";
  }
  // Leaving through _exit afterwards, not abort, keeps the SIGABRT handler from adding a second
  // record.
  write_panic_record(g_log_path, location, message);
  ::_exit(101);
}

}  // namespace

void panic(std::string message, std::source_location where) { throw PanicError(std::move(message), where); }

void install_panic_hook(const std::filesystem::path& log_path) {
  g_log_path_text = log_path.string();
  g_log_path = g_log_path_text.c_str();
  g_hook_installed = true;

  // backtrace() loads its unwinder lazily; do that now, outside any handler.
  void* frame[1];
  ::backtrace(frame, 1);

  std::set_terminate(on_terminate);
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    struct sigaction action{};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    // The first delivery restores the default action, so the same signal raised again does not
    // re-enter the handler.
    action.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &action, nullptr);
  }
}

void write_panic_record(const std::filesystem::path& log_path, std::string_view location,
                        const std::optional<std::string>& message) {
  int fd = fs::open_log_file(log_path.c_str()).fd;
  if (fd < 0) return;
  std::string head = fmt::format("[PANIC] panicked at {}", location);
  // For the message "boom" the head ends in a colon and "boom" follows on its own line.
  if (message) head += ":\n" + *message;
  head += '\n';
  write_raw(fd, head);
  write_backtrace(fd);
  ::close(fd);
}

bool run_guarded(const std::function<void()>& body, std::source_location where) {
  try {
    body();
    return true;
  } catch (const PanicError& e) {
    if (g_hook_installed) write_panic_record(g_log_path, location_text(e.where()), std::string(e.what()));
  } catch (const std::exception& e) {
    // Unlike PanicError, a standard exception carries no location, so the guard's own is recorded.
    if (g_hook_installed) write_panic_record(g_log_path, location_text(where), std::string(e.what()));
  } catch (...) {
    if (g_hook_installed) write_panic_record(g_log_path, location_text(where), std::nullopt);
  }
  return false;
}

// The caller must join or detach the result. The system limits a thread name to 15 characters,
// hence the cut; "temporary-keys", with 14, fits whole.
std::thread spawn_thread(std::string name, std::function<void()> body, std::source_location where) {
  return std::thread([name = std::move(name), body = std::move(body), where] {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    run_guarded(body, where);
  });
}

}  // namespace talvane
