/*
 * Builds one entry per numbered directory of /proc from separate reads: the real uid from the
 * status file, the name from the exe link or else comm. A process whose uid can't be read is
 * dropped, while one whose name can't be found stays with an empty name.
 */
#include "platform/process_table.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include "platform/fs.h"

namespace talvane {
namespace {

std::optional<uid_t> real_uid(const std::filesystem::path& dir) {
  auto status = fs::read_file(dir / "status");
  if (!status) return std::nullopt;
  std::istringstream lines(*status);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    unsigned long uid = 0;
    // The line lists the real, effective, saved and file system uid in that order, so the first
    // number is the one wanted.
    if (fields >> uid) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

// The executable's file name: from the exe link when it can be read (a
// program may rename its threads, so comm is only the fallback).
std::string executable_name(const std::filesystem::path& dir) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(dir / "exe", ec);
  if (!ec && !exe.empty()) return exe.filename().string();
  auto comm = fs::read_file(dir / "comm");
  if (!comm) return {};
  std::string name = *comm;
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

}  // namespace

std::vector<ProcessEntry> read_process_table() {
  std::vector<ProcessEntry> table;
  std::error_code ec;
  // With an error code the constructor yields the end iterator when /proc can't be opened, so the
  // loop does not run.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename().string();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    auto uid = real_uid(entry.path());
    if (!uid) continue;
    table.push_back({static_cast<pid_t>(std::strtol(id.c_str(), nullptr, 10)), *uid, executable_name(entry.path())});
  }
  return table;
}

}  // namespace talvane
