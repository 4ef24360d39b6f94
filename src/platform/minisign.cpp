/*
 * Parses minisign keys and signatures and checks data against them. The Base64 parsers unwrap the
 * outer encoding and hand the text to the file parsers, which split it into lines and decode the
 * inner Base64 into fixed-size fields. The verification parses both sides, compares key ids,
 * checks the signature of the data, then the global signature, and finally the version if asked.
 * The first failure ends the work with a message for the caller.
 */
#include "platform/minisign.h"

#include <cstring>
#include <vector>

#include <sodium.h>

#include "platform/crypto.h"
#include "platform/text.h"

namespace talvane::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits at line feeds, drops a carriage return before each and discards blank lines at the end:
// "a\r\nb\n\n" gives "a" and "b". Blank lines elsewhere stay and count. The results are views into
// the text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Serves both the outer and the inner Base64; the name passed in starts the error message. The
// size limit applies after trimming, so surrounding blanks do not count.
std::expected<std::string, std::string> decode(std::string_view base64, std::string_view what) {
  base64 = text::trim(base64);
  if (base64.size() > kMaxEncodedBytes) return std::unexpected(std::string(what) + " is too long");
  auto bytes = crypto::base64_decode(base64);
  if (!bytes) {
    // Configurations also carry the key without its padding.
    std::string padded(base64);
    while (padded.size() % 4 != 0) padded += '=';
    // Decodes again only if padding was added: 99 characters become 100 and get a second try,
    // while a text whose length is already a multiple of four has failed for another reason.
    if (padded.size() != base64.size()) bytes = crypto::base64_decode(padded);
  }
  if (!bytes) return std::unexpected(std::string(what) + " is not valid Base64");
  return *bytes;
}

// Reads exactly N bytes without looking at the view's size, so the callers check the decoded
// length first.
template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key_file(std::string_view text) {
  auto lines = lines_of(text);
  if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return std::unexpected(std::string("the public key is not a minisign key file"));
  auto bytes = decode(lines.front(), "the public key");
  if (!bytes) return std::unexpected(bytes.error());
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42; the fixed offsets below depend on
  // this check.
  if (bytes->size() != 42) return std::unexpected(std::string("the public key has the wrong length"));
  if (bytes->substr(0, 2) != "Ed") return std::unexpected(std::string("the public key is not an Ed25519 key"));
  PublicKey key;
  copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

std::expected<PublicKey, std::string> parse_public_key_base64(std::string_view base64) {
  auto text = decode(base64, "the public key");
  if (!text) return std::unexpected(text.error());
  return parse_public_key_file(*text);
}

std::expected<Signature, std::string> parse_signature_file(std::string_view text) {
  auto lines = lines_of(text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature. The count is tested first, so the indexing is valid.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  auto bytes = decode(lines[1], "the signature");
  if (!bytes) return std::unexpected(bytes.error());
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (bytes->size() != 74) return std::unexpected(std::string("the signature has the wrong length"));
  Signature signature;
  std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm == "ED") signature.algorithm = Algorithm::Prehashed;
  else if (algorithm == "Ed") signature.algorithm = Algorithm::Legacy;
  else return std::unexpected(std::string("the signature uses an unsupported algorithm"));
  copy_bytes(signature.key_id, std::string_view(*bytes).substr(2, 8));
  copy_bytes(signature.signature, std::string_view(*bytes).substr(10, 64));
  // Blanks in the comment are kept, because the global signature covers its exact bytes.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode(lines[3], "the global signature");
  if (!global) return std::unexpected(global.error());
  if (global->size() != 64) return std::unexpected(std::string("the global signature has the wrong length"));
  copy_bytes(signature.global_signature, *global);
  return signature;
}

std::expected<Signature, std::string> parse_signature_base64(std::string_view base64) {
  auto text = decode(base64, "the signature");
  if (!text) return std::unexpected(text.error());
  return parse_signature_file(*text);
}

// The first matching field wins: "timestamp:1\tversion:1.2.3" gives "1.2.3". A bare "version:"
// gives an empty string, the same as no field at all.
std::string signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::size_t pos = 0;
  while (pos < trusted_comment.size()) {
    std::size_t end = trusted_comment.find_first_of("\t ", pos);
    if (end == std::string_view::npos) end = trusted_comment.size();
    std::string_view field = trusted_comment.substr(pos, end - pos);
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    // Steps over one separator; two in a row make an empty field, which does not match.
    pos = end + 1;
  }
  return {};
}

std::expected<void, std::string> verify(std::string_view data, std::string_view signature_base64,
                                        std::string_view public_key_base64, const VerifyOptions& options) {
  auto key = parse_public_key_base64(public_key_base64);
  if (!key) return std::unexpected("invalid updater public key: " + key.error());
  auto signature = parse_signature_base64(signature_base64);
  if (!signature) return std::unexpected("invalid update signature: " + signature.error());
  if (signature->key_id != key->key_id)
    return std::unexpected(std::string("the update was signed with a different key than the configured one"));

  crypto::PublicKey ed_key;
  std::memcpy(ed_key.data(), key->key.data(), ed_key.size());
  crypto::Signature ed_signature;
  std::memcpy(ed_signature.data(), signature->signature.data(), ed_signature.size());
  std::string signed_bytes;
  if (signature->algorithm == Algorithm::Prehashed) {
    // The hash below calls libsodium directly, so initialisation is requested first.
    crypto::ensure_initialised();
    // The largest output size, 64 bytes, gives BLAKE2b-512; the null key of length 0 makes the
    // hash unkeyed.
    signed_bytes.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(reinterpret_cast<unsigned char*>(signed_bytes.data()), signed_bytes.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  }
  // This view points into signed_bytes or into data, so signed_bytes must stay unchanged until the
  // check is done.
  std::string_view message = signature->algorithm == Algorithm::Prehashed ? std::string_view(signed_bytes) : data;
  if (!crypto::verify_detached(message, ed_signature, ed_key))
    return std::unexpected(std::string("the update signature does not match the downloaded archive"));

  // The raw 64 signature bytes come first, then the comment without its prefix: a comment of 20
  // bytes gives a message of 84. Another order or a trimmed comment would fail the check.
  std::string global_message(reinterpret_cast<const char*>(signature->signature.data()), signature->signature.size());
  global_message += signature->trusted_comment;
  crypto::Signature global;
  std::memcpy(global.data(), signature->global_signature.data(), global.size());
  if (!crypto::verify_detached(global_message, global, ed_key))
    return std::unexpected(std::string("the trusted comment of the update signature is not signed"));

  // Must follow the global signature check, which is what vouches for the comment the version is
  // read from.
  if (options.require_signed_version) {
    std::string version = signed_version(signature->trusted_comment);
    // Tested before the comparison, so that an empty expected version cannot match a missing one.
    if (version.empty()) return std::unexpected(std::string(kUnsignedVersionText));
    if (version != options.expected_version)
      return std::unexpected("the update signature was made for version " + version + ", not for " +
                             options.expected_version);
  }
  return {};
}

}  // namespace talvane::minisign
