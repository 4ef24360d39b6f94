// Libraries of the program's own that it loads on first need instead of
// linking them (the FFmpeg decoder, ONNX Runtime), so an idle application
// does not map them.
#pragma once

#include <expected>
#include <string>

namespace talvane {

// The library `soname`, loaded (RTLD_NOW, RTLD_LOCAL) and kept. dlopen is
// asked first, so the program's run path and LD_LIBRARY_PATH count as for
// a linked library; then the two places the program's run path names,
// beside the executable (the build tree) and ../lib from it (an
// installation): a dlopen made through a sanitizer's interceptor searches
// the interceptor's run path, not the program's. The error is dlopen's
// text for the first attempt.
std::expected<void*, std::string> load_program_library(const std::string& soname);

}  // namespace talvane
