// The system's process table, read from /proc.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace talvane {

struct ProcessEntry {
  pid_t pid = 0;
  uid_t uid = 0;     // real user id
  std::string name;  // the executable's file name
};

// A fresh snapshot; empty when /proc cannot be read. Processes that end
// while it is read are left out.
std::vector<ProcessEntry> read_process_table();

}  // namespace talvane
