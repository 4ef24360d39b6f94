/*
 * Tries the loader's own search first and then two directories worked out from the running
 * executable's path, returning the first handle that opens.
 */
#include "platform/program_library.h"

#include <filesystem>
#include <system_error>

#include <dlfcn.h>

namespace talvane {

std::expected<void*, std::string> load_program_library(const std::string& soname) {
  constexpr int kMode = RTLD_NOW | RTLD_LOCAL;
  if (void* library = ::dlopen(soname.c_str(), kMode)) return library;
  const char* first = ::dlerror();
  // Copied at once, since later dl calls may overwrite or free the text dlerror returned.
  std::string failure = first ? first : soname;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(failure);
  for (const auto& dir : {exe.parent_path(), exe.parent_path().parent_path() / "lib"}) {
    const auto path = dir / soname;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    if (void* library = ::dlopen(path.c_str(), kMode)) return library;
  }
  return std::unexpected(failure);
}

}  // namespace talvane
