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

#include "blocks/skins/container.h"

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

// What the publisher's tool reads at most from one file. A key file holds
// 44 or 65 bytes (blank lines around the key are allowed). Stylesheets,
// design files, images and containers: 32 MiB, room for a container with
// the largest metadata the reader accepts (16 MiB) and a payload as large.
inline constexpr std::size_t kMaxKeyFileBytes = 512;
inline constexpr std::size_t kMaxInputBytes = 32u << 20;

// A regular file of at most `cap` bytes read whole; the error is the
// reason alone.
Result<std::string> read_input_file(const std::filesystem::path& path, std::size_t cap = kMaxInputBytes);
// The same, as UTF-8 text.
Result<std::string> read_text_file(const std::filesystem::path& path, std::size_t cap = kMaxInputBytes);

// Decimal digits with an optional leading "+", an unsigned 32-bit value.
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace talvane::skins
