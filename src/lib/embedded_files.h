// Files compiled into the program at build time (cmake/deps/embedded_files.cmake):
// the web pages of ui/ and the icons of icons/, keyed "/" + file name.
#pragma once

#include <span>
#include <string_view>

namespace talvane {

struct EmbeddedFile {
  std::string_view path;
  std::string_view bytes;
};

std::span<const EmbeddedFile> embedded_ui_files();
std::span<const EmbeddedFile> embedded_icons();

}  // namespace talvane
