// Panics: failures that end a piece of work abruptly.
//
// A panic is an exception that escapes the body of a thread or a task, a
// call to std::terminate, or a fatal signal. Each appends a "[PANIC] "
// record with a backtrace to the log file. An exception escaping a worker
// thread or a task ends only that work; std::terminate and fatal signals
// end the process with code 101.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace talvane {

// Thrown by panic(): carries where it was raised.
class PanicError : public std::runtime_error {
 public:
  PanicError(std::string message, std::source_location where)
      : std::runtime_error(std::move(message)), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// Installs the panic record writer for `log_path`: the terminate handler and
// the fatal-signal handlers. Called once, at entry.
void install_panic_hook(const std::filesystem::path& log_path);

// Appends one panic record to `log_path`: "[PANIC] panicked at file:line:col",
// ":\n" and the message when there is one, then a backtrace.
// The file is opened as the log is (platform/log_file.h); when it is
// anything but our regular file, nothing is written.
void write_panic_record(const std::filesystem::path& log_path, std::string_view location,
                        const std::optional<std::string>& message);

// Runs `body`; an exception escaping it is recorded as a panic of that
// work alone. Returns false when the body panicked.
bool run_guarded(const std::function<void()>& body,
                 std::source_location where = std::source_location::current());

// A detached-or-joinable thread whose body is guarded as above.
std::thread spawn_thread(std::string name, std::function<void()> body,
                         std::source_location where = std::source_location::current());

}  // namespace talvane
