// Files compiled into the program at build time (cmake/deps/embedded_files.cmake):
// the web pages of ui/, the icons of icons/, and the skin publisher's key and
// the built-in skin containers of assets/skins/, keyed "/" + file name.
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
std::span<const EmbeddedFile> embedded_skin_files();

}  // namespace talvane
