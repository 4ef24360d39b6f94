// Starting the application anew in place of this process: the new
// executable is remembered, the event loop ends in order, and the process
// entry then replaces itself with that executable (same process id, same
// environment).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace talvane {

// The executable to start when the event loop has ended; the first request
// wins.
void request_relaunch(const std::filesystem::path& executable);
std::optional<std::filesystem::path> relaunch_target();

// Replaces the process with `executable`; returns only on failure, with
// the system's error text. Descriptors other than 0, 1 and 2 are closed
// on the way.
std::string exec_in_place(const std::filesystem::path& executable);

}  // namespace talvane
