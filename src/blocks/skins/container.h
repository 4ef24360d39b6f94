// The signed skin container (.kskin): one byte layout, one reader and one
// writer, shared by the application and the publisher's tool varnish, so
// both accept exactly the same files.
//
//   "KWSC" | version u32 = 1 | flags u16 = 0 | L u32 | metadata (L bytes of
//   JSON) | payload | Ed25519 signature (64 bytes) over everything before it
//
// Integers are little-endian. The payload is a skin's stylesheet or a pill
// design's package (JSON {markup, css, js}).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/crypto.h"
#include "platform/json.h"

namespace talvane::skins {

template <class T>
using Result = std::expected<T, std::string>;

inline constexpr std::string_view kMagic = "KWSC";
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::uint32_t kMaxMetaLength = 16 * 1024 * 1024;
inline constexpr std::size_t kHeaderSize = 14;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::string_view kKindSkin = "skin";
inline constexpr std::string_view kKindPillDesign = "pillDesign";
// Reserved for the standard look: never names a container.
inline constexpr std::string_view kDefaultId = "default";

struct SkinMeta {
  std::string id;
  std::string name;
  std::string author;
  std::string version;
  std::string kind = std::string(kKindSkin);
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const SkinMeta&) const = default;
};

struct PillDesignPackage {
  std::string markup;
  std::string css;
  std::string js;
  bool operator==(const PillDesignPackage&) const = default;
};

struct Container {
  SkinMeta meta;
  std::string payload;
};

using Seed = std::array<unsigned char, 32>;

// a–z, 0–9 and "-", at least one character.
bool is_valid_id(std::string_view id);

Result<void> check_skin_meta(const SkinMeta& meta);
Result<Container> read_container(std::string_view bytes, const crypto::PublicKey& key);
Result<std::string> write_container(const SkinMeta& meta, std::string_view payload, const Seed& seed);

// Compact JSON with the keys in field order.
std::string write_meta(const SkinMeta& meta);
std::string write_package(const PillDesignPackage& package);
// Object form; unknown keys ignored, kind/w/h optional.
json::Result<void> read(const json::Ordered& v, SkinMeta& out);
json::Result<void> read(const json::Ordered& v, PillDesignPackage& out);

// The skin publisher's public key file: 64 hexadecimal digits, white space
// around them ignored. The error is the decoding error or the byte count.
enum class KeyFileError { Decode, Length };
struct KeyFileFailure {
  KeyFileError kind;
  std::string detail;  // decoding error text, or the byte count
};
std::expected<crypto::PublicKey, KeyFileFailure> parse_public_key_file(std::string_view text);

// The key compiled from assets/skins/publisher.pub; a broken one stops the
// program (a defect of the build, not of input).
const crypto::PublicKey& builtin_publisher_key();
// The check behind it, for tests: the panic text, or the key.
Result<crypto::PublicKey> check_builtin_key_text(std::string_view text);

}  // namespace talvane::skins
