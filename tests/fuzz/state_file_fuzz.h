// Shared by the state-file fuzz targets: puts the input in place of one
// state file in a private directory and runs that file's reader on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace talvane::fuzz {

inline const std::filesystem::path& state_dir() {
  static const std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/talvane-fuzz-state-XXXXXX";
    return std::filesystem::path(::mkdtemp(tmpl));
  }();
  return dir;
}

inline void put_state_file(const char* name, const uint8_t* data, size_t size) {
  auto path = state_dir() / name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, data, size);
  ::close(fd);
}

}  // namespace talvane::fuzz
