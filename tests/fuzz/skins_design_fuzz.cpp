// The pill design package checks on arbitrary bytes: once as a container
// payload (JSON), once as markup, css and js split at NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "blocks/skins/design.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvane::skins;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)parse_pill_design_package(input);
  const std::size_t first = input.find('\0');
  const std::size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
  const std::string_view markup = input.substr(0, first);
  const std::string_view css =
      first == std::string_view::npos ? std::string_view() : input.substr(first + 1, second - first - 1);
  const std::string_view js = second == std::string_view::npos ? std::string_view() : input.substr(second + 1);
  (void)check_design_package(markup, css, js);
  (void)count_data_uris(markup);
  return 0;
}
