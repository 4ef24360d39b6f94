// Process entry: the runtime start-up and the redirection of both output
// streams into the log file.
#pragma once

#include <filesystem>

namespace talvane {

// Before anything else: descriptors 0-2 opened on /dev/null when closed,
// SIGPIPE ignored, the calling thread named "main".
void prepare_runtime();

// Creates the log directory (0700 where it makes one), appends standard
// output and standard error to `log_path` (opened as platform/log_file.h
// says) and installs the panic hook. When the log cannot be opened the
// streams stay as they are and one line on standard error says why.
// Returns whether the streams now go to the log file.
bool redirect_output_to_log(const std::filesystem::path& log_path);

// The application's main function: log set-up, then run(). Never returns.
[[noreturn]] void app_main();

}  // namespace talvane
