// The skin stylesheet rules and readers, and the header and id readers of
// the publisher's tool, on arbitrary text: the first line is the id.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "blocks/skins/css.h"
#include "blocks/skins/publish.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvane::skins;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view id = input.substr(0, newline);
  const std::string_view css = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  (void)validate_skin_css(css, id);
  const DefaultPalettes defaults = default_palettes();
  if (auto light = css_block(css, light_selector(id))) (void)skin_palette(*light, defaults.light);
  if (auto dark = css_block(css, dark_selector(id))) (void)css_var_value(*dark, "--accent");
  (void)parse_skin_header(css);
  (void)id_from_path(id);
  return 0;
}
