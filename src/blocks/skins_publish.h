// The publisher's side of skins (the varnish tool): ids from file names,
// the header comment of a stylesheet, a design directory read into a
// self-contained package with its images inlined, and the metadata and
// payload of a container to sign.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "blocks/skins_container.h"

namespace talvane::skins {

// "Ocean Blue.skin.css" → "ocean-blue"; "designs/Lamp/" → "lamp".
std::string id_from_path(std::string_view path);

struct SkinHeader {
  std::optional<std::string> name;
  std::optional<std::string> author;
  std::optional<std::string> version;
};
// The name:, author: and version: lines of the text before the first "{".
SkinHeader parse_skin_header(std::string_view css);

struct InlinedDesign {
  PillDesignPackage package;
  std::filesystem::path dir;
};
// Reads design.html, design.css and design.js of the design directory
// (`path` itself, or the directory it is in), replaces every quoted local
// src=/href= of the markup by a data URI of the file, which must lie
// beneath the design directory, and checks the package.
Result<InlinedDesign> inline_design_assets(const std::filesystem::path& path);

struct SignInput {
  SkinMeta meta;
  std::string payload;
};
Result<SignInput> sign_skin_css(const std::filesystem::path& file);
// `w`, `h`, `name`: the values of --w, --h and --name (none when absent).
Result<SignInput> sign_pill_design(const std::filesystem::path& dir, const std::optional<std::string>& w,
                                   const std::optional<std::string>& h, const std::optional<std::string>& name);

// A file read whole as UTF-8 text; the error is the reason alone.
Result<std::string> read_text_file(const std::filesystem::path& path);

// Decimal digits with an optional leading "+", an unsigned 32-bit value.
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace talvane::skins
