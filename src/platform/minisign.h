// Minisign public keys and signatures, as the minisign tool writes them,
// and the check of an update archive against them (libsodium underneath).
//
// The updater's configuration carries the public key as the standard Base64
// of the whole key file (comment line and key line); an update feed carries
// the signature as the standard Base64 of the whole .minisig file. Algorithm
// "ED" signs the BLAKE2b-512 hash of the file, the legacy "Ed" the file
// itself; the global signature covers the signature and the trusted comment.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace talvane::minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

enum class Algorithm { Prehashed /* "ED" */, Legacy /* "Ed" */ };

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<unsigned char, 64> global_signature{};
};

// Larger Base64 texts are refused before decoding.
inline constexpr std::size_t kMaxEncodedBytes = 8192;

// The key file's text (comment line optional) or its Base64.
std::expected<PublicKey, std::string> parse_public_key_file(std::string_view text);
std::expected<PublicKey, std::string> parse_public_key_base64(std::string_view base64);
// The .minisig file's text or its Base64.
std::expected<Signature, std::string> parse_signature_file(std::string_view text);
std::expected<Signature, std::string> parse_signature_base64(std::string_view base64);

// The value of the "version:" field of a trusted comment (fields are
// separated by tabs or blanks), or empty when there is none.
std::string signed_version(std::string_view trusted_comment);

inline constexpr const char* kUnsignedVersionText =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
    "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.";

struct VerifyOptions {
  bool require_signed_version = false;
  std::string expected_version;  // the feed's version
};

// Checks `data` against the Base64 signature and key: key ids, the
// signature of the data (or of its hash), the global signature, and with
// require_signed_version the "version:" field, which must equal
// expected_version exactly.
std::expected<void, std::string> verify(std::string_view data, std::string_view signature_base64,
                                        std::string_view public_key_base64, const VerifyOptions& options);

}  // namespace talvane::minisign
