// Cryptographic primitives over libsodium: Ed25519 keys, signatures and
// strict verification, SHA-256, hexadecimal and base64 codecs, random bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sodium.h>

namespace talvane::crypto {

using PublicKey = std::array<unsigned char, 32>;
using SecretKey = std::array<unsigned char, 64>;
using Signature = std::array<unsigned char, 64>;

// Initialises libsodium once per process; every function below calls it.
void ensure_initialised();

// Lower-case hexadecimal digits of the bytes.
std::string to_hex(std::string_view bytes);
// Pairs of hexadecimal digits in either case; none for an odd length or a
// character that is not a hexadecimal digit.
std::optional<std::string> from_hex(std::string_view hex);

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);
// Decodes into `out` (room for at least text.size() / 4 * 3 + 3 bytes, so a
// secret never passes through a growing string); the decoded length.
std::optional<std::size_t> base64_decode_into(std::string_view text, unsigned char* out, std::size_t room);

void random_bytes(unsigned char* out, std::size_t size);

struct KeyPair {
  PublicKey public_key{};
  SecretKey secret_key{};
};
KeyPair generate_ed25519_keypair();
// The key pair of a 32-byte Ed25519 seed (RFC 8032).
KeyPair ed25519_keypair_from_seed(const std::array<unsigned char, 32>& seed);
// Whether 32 bytes encode a point usable as an Ed25519 public key: on the
// curve, in the main subgroup and not of small order.
bool is_valid_ed25519_point(const PublicKey& key);
// Overwrites memory that held a secret.
void wipe(void* memory, std::size_t size);
Signature sign_detached(std::string_view message, const SecretKey& secret_key);

// Strict Ed25519 verification: a canonical scalar half, no small-order key
// or point half, and the point half must match the recomputed point.
bool verify_detached(std::string_view message, const Signature& signature, const PublicKey& public_key);

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits. Call once.
  std::string finish_hex();

 private:
  crypto_hash_sha256_state state_{};
};

std::string sha256_hex(std::string_view bytes);

}  // namespace talvane::crypto
