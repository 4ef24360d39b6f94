/*
 * Packs skin metadata and a payload into a signed container, takes such a container apart again,
 * and loads the key that checks it. Reading follows the byte layout from front to back and hands
 * out a Container only after the signature has been verified. Both directions run check_skin_meta,
 * so the same metadata rules hold on both sides. Failures come back as text, except that a bad
 * built-in key ends in panic; that key is the only state kept between calls.
 */
#include "blocks/skins/container.h"

#include <fmt/format.h>

#include "lib/embedded_files.h"
#include "lib/panic.h"
#include "platform/text.h"

namespace talvane::skins {
namespace {

// Builds the number from its highest byte down: 2C 01 00 00 gives 0x0000012C, which is 300. The
// caller must have made sure that at + 3 is in range. Without the cast, a byte from 0x80 up would
// widen to a negative number where char is signed and spoil the upper bits.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Lowest byte first, matching the read functions: 300 with bytes = 4 appends 2C 01 00 00. More
// than 4 bytes is not allowed, since shifting a 32-bit value by 32 is undefined.
void append_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

std::string_view bytes_of(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

bool is_valid_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// The size must agree with the kind: a skin has 0×0, a pill design needs both sides above zero, so
// 320×0 fails for either. The first broken rule decides the message.
Result<void> check_skin_meta(const SkinMeta& meta) {
  if (!is_valid_id(meta.id))
    return std::unexpected(fmt::format("битый id в метаданных: «{}» (допускается [a-z0-9-])", meta.id));
  if (blank(meta.name)) return std::unexpected(std::string("пустое name в метаданных скина"));
  if (blank(meta.author)) return std::unexpected(std::string("пустое author в метаданных скина"));
  if (blank(meta.version)) return std::unexpected(std::string("пустое version в метаданных скина"));
  if (meta.kind == kKindSkin) {
    if (meta.w != 0 || meta.h != 0)
      return std::unexpected(fmt::format("у скина (kind=\"{}\") размер w/h должен быть 0, получено {}×{}", meta.kind,
                                         meta.w, meta.h));
    return {};
  }
  if (meta.kind == kKindPillDesign) {
    if (meta.w == 0 || meta.h == 0)
      return std::unexpected(fmt::format(
          "у дизайна пилюли (kind=\"{}\") обязателен натуральный размер w×h > 0, получено {}×{}", meta.kind, meta.w,
          meta.h));
    return {};
  }
  return std::unexpected(fmt::format("недопустимый kind в метаданных: «{}» (ожидались «{}»/«{}»)", meta.kind,
                                     kKindSkin, kKindPillDesign));
}

// Fills a local object and moves it to out only after finish succeeds, so a failed read leaves the
// caller's object as it was. The local one starts as kind "skin" with size 0×0.
json::Result<void> read(const json::Ordered& v, SkinMeta& out) {
  SkinMeta meta;
  auto done = json::StructReader(v, "SkinMeta")
                  .required("id", meta.id)
                  .required("name", meta.name)
                  .required("author", meta.author)
                  .required("version", meta.version)
                  .optional("kind", meta.kind)
                  .optional("w", meta.w)
                  .optional("h", meta.h)
                  .finish();
  if (!done) return done;
  out = std::move(meta);
  return {};
}

json::Result<void> read(const json::Ordered& v, PillDesignPackage& out) {
  PillDesignPackage package;
  auto done = json::StructReader(v, "PillDesignPackage")
                  .required("markup", package.markup)
                  .required("css", package.css)
                  .required("js", package.js)
                  .finish();
  if (!done) return done;
  out = std::move(package);
  return {};
}

// Writes kind, w and h even at their default values. The result becomes part of the signed bytes,
// so another key order or spacing also changes the signature.
std::string write_meta(const SkinMeta& meta) {
  json::Ordered o = json::Ordered::object();
  o["id"] = meta.id;
  o["name"] = meta.name;
  o["author"] = meta.author;
  o["version"] = meta.version;
  o["kind"] = meta.kind;
  o["w"] = meta.w;
  o["h"] = meta.h;
  return json::write_compact(o);
}

std::string write_package(const PillDesignPackage& package) {
  json::Ordered o = json::Ordered::object();
  o["markup"] = package.markup;
  o["css"] = package.css;
  o["js"] = package.js;
  return json::write_compact(o);
}

Result<Container> read_container(std::string_view bytes, const crypto::PublicKey& key) {
  const std::size_t size = bytes.size();
  // The smallest file that passes has 14 + 64 = 78 bytes. This test must come first: the header
  // reads and the subtraction size - kSignatureSize below rely on it.
  if (size <= kHeaderSize + kSignatureSize - 1)
    return std::unexpected(fmt::format("файл слишком мал для .kskin-контейнера: {} байт", size));
  if (bytes.substr(0, 4) != kMagic) return std::unexpected(std::string("это не .kskin-контейнер (нет сигнатуры KWSC)"));
  if (const std::uint32_t version = read_u32(bytes, 4); version != kFormatVersion)
    return std::unexpected(fmt::format("неподдерживаемая версия контейнера: {} (ожидается {}) — обновите приложение",
                                       version, kFormatVersion));
  if (const std::uint16_t flags = read_u16(bytes, 8); flags != 0)
    return std::unexpected(fmt::format("неизвестные флаги контейнера: 0x{:04x} — контейнер новее этой сборки", flags));
  const std::uint32_t meta_length = read_u32(bytes, 10);
  // Capping the length before it is used also keeps kHeaderSize + meta_length far from overflow.
  if (meta_length > kMaxMetaLength)
    return std::unexpected(std::string("длина метаданных неправдоподобно велика — файл битый"));
  // In a file of 200 bytes the signed part ends at 136, so metadata may take up to 122 bytes. With
  // exactly 122 the payload is empty, which is accepted here.
  if (kHeaderSize + meta_length > size - kSignatureSize)
    return std::unexpected(std::string("метаданные выходят за пределы контейнера — файл битый или обрезан"));

  SkinMeta meta;
  auto parsed = json::parse_strict(bytes.substr(kHeaderSize, meta_length));
  json::Result<void> read_meta = parsed ? read(*parsed, meta) : json::Result<void>(std::unexpected(parsed.error()));
  if (!read_meta) return std::unexpected("метаданные не читаются как JSON скина: " + read_meta.error());
  if (auto checked = check_skin_meta(meta); !checked) return std::unexpected(checked.error());

  if (!crypto::is_valid_ed25519_point(key))
    return std::unexpected(std::string("битый публичный ключ издателя: точка не на кривой Ed25519 или малого порядка"));
  // The header and metadata are signed too, so a changed kind or size breaks the signature just as
  // a changed payload does.
  const std::size_t signed_size = size - kSignatureSize;
  crypto::Signature signature{};
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(signed_size), bytes.end(), signature.begin());
  if (!crypto::verify_detached(bytes.substr(0, signed_size), signature, key))
    return std::unexpected(
        std::string("подпись контейнера не соответствует содержимому (файл подделан или подписан другим издателем)"));

  const std::size_t payload_start = kHeaderSize + meta_length;
  return Container{std::move(meta), std::string(bytes.substr(payload_start, signed_size - payload_start))};
}

Result<std::string> write_container(const SkinMeta& meta, std::string_view payload, const Seed& seed) {
  if (auto checked = check_skin_meta(meta); !checked) return std::unexpected(checked.error());
  // The id is left out because check_skin_meta has already limited it to ASCII.
  for (std::string_view field : {std::string_view(meta.name), std::string_view(meta.author),
                                 std::string_view(meta.version), std::string_view(meta.kind)})
    if (!text::is_valid_utf8(field))
      return std::unexpected(std::string("метаданные не сериализуются: текст не в UTF-8"));
  const std::string meta_json = write_meta(meta);
  // The same cap as in read_container; it also means that the cast to 32 bits below loses nothing.
  if (meta_json.size() > kMaxMetaLength) return std::unexpected(std::string("метаданные скина слишком большие"));

  std::string out;
  out.reserve(kHeaderSize + meta_json.size() + payload.size() + kSignatureSize);
  out += kMagic;
  append_le(out, kFormatVersion, 4);
  append_le(out, 0, 2);
  append_le(out, static_cast<std::uint32_t>(meta_json.size()), 4);
  out += meta_json;
  out += payload;
  crypto::KeyPair pair = crypto::ed25519_keypair_from_seed(seed);
  // Must run while out holds just the header, metadata and payload, because the signature does not
  // cover itself.
  const crypto::Signature signature = crypto::sign_detached(out, pair.secret_key);
  crypto::wipe(pair.secret_key.data(), pair.secret_key.size());
  out += bytes_of(signature.data(), signature.size());
  return out;
}

std::expected<crypto::PublicKey, KeyFileFailure> parse_public_key_file(std::string_view text) {
  const std::string_view hex = text::trim(text);
  auto decoded = crypto::from_hex(hex);
  if (!decoded) {
    // Looked at only after decoding has failed. Odd length takes precedence, so three characters
    // with a bad one among them are reported as odd.
    const bool odd = hex.size() % 2 != 0;
    return std::unexpected(KeyFileFailure{
        KeyFileError::Decode, odd ? "нечётная длина hex-строки" : "недопустимый символ в hex-строке"});
  }
  // Counts decoded bytes, not digits: 62 valid digits give the detail "31".
  if (decoded->size() != 32) return std::unexpected(KeyFileFailure{KeyFileError::Length, std::to_string(decoded->size())});
  crypto::PublicKey key{};
  std::copy(decoded->begin(), decoded->end(), key.begin());
  return key;
}

Result<crypto::PublicKey> check_builtin_key_text(std::string_view text) {
  auto key = parse_public_key_file(text);
  if (key) return *key;
  if (key.error().kind == KeyFileError::Decode)
    return std::unexpected("assets/skins/publisher.pub бит: " + key.error().detail);
  return std::unexpected("assets/skins/publisher.pub должен быть 32 байта hex, получено " + key.error().detail);
}

const crypto::PublicKey& builtin_publisher_key() {
  // A local static is initialised once, even when several threads arrive together, and later calls
  // return the same object.
  static const crypto::PublicKey key = [] {
    std::string_view text;
    for (const auto& file : embedded_skin_files())
      if (file.path == "/publisher.pub") text = file.bytes;
    auto checked = check_builtin_key_text(text);
    if (!checked) panic(checked.error());
    return *checked;
  }();
  return key;
}

}  // namespace talvane::skins
