/*
 * Wraps libsodium for encoding, random bytes, Ed25519 signatures and SHA-256. Functions that rely
 * on the library's setup call ensure_initialised first, so callers need no setup step. Binary data
 * travels as strings of raw bytes, and malformed hex or base64 comes back as an empty optional.
 * The one-shot hash runs through the same incremental class that callers can feed piece by piece.
 */
#include "platform/crypto.h"

#include <cstdlib>
#include <mutex>

namespace talvane::crypto {

void ensure_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure. The process ends then, as no caller could go on without it.
    if (sodium_init() < 0) std::abort();
  });
}

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps bytes from 0x80 up from giving a negative index: 0xAF splits into 10
  // and 15, written "af".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Accepts both letter cases, while to_hex writes lower case, so a round trip may change the
// spelling. Empty input gives an empty string, not a failure.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_value(hex[i]);
    int lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "4f" this is 4 << 4 | 15, which is 79.
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  ensure_initialised();
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  // The length counts padding and the terminating NUL: three bytes need 5, of which 4 remain after
  // the resize.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::size_t> base64_decode_into(std::string_view text, unsigned char* out, std::size_t room) {
  ensure_initialised();
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder succeeds even if it stops at a foreign character, so the end
  // must be compared with the text's end to reject trailing input.
  if (sodium_base642bin(out, room, text.data(), text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  return length;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // An upper bound that is trimmed after decoding: 8 characters get 9 bytes of room and decode to
  // at most 6.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  auto length = base64_decode_into(text, reinterpret_cast<unsigned char*>(out.data()), out.size());
  if (!length) return std::nullopt;
  out.resize(*length);
  return out;
}

void random_bytes(unsigned char* out, std::size_t size) {
  ensure_initialised();
  randombytes_buf(out, size);
}

KeyPair generate_ed25519_keypair() {
  ensure_initialised();
  KeyPair pair;
  crypto_sign_ed25519_keypair(pair.public_key.data(), pair.secret_key.data());
  return pair;
}

// The same seed gives the same pair every time, unlike generate_ed25519_keypair.
KeyPair ed25519_keypair_from_seed(const std::array<unsigned char, 32>& seed) {
  ensure_initialised();
  KeyPair pair;
  crypto_sign_ed25519_seed_keypair(pair.public_key.data(), pair.secret_key.data(), seed.data());
  return pair;
}

bool is_valid_ed25519_point(const PublicKey& key) {
  ensure_initialised();
  return crypto_core_ed25519_is_valid_point(key.data()) == 1;
}

// Unlike a plain memset, this is not optimised away when the memory is never read again.
void wipe(void* memory, std::size_t size) { sodium_memzero(memory, size); }

Signature sign_detached(std::string_view message, const SecretKey& secret_key) {
  ensure_initialised();
  Signature signature{};
  crypto_sign_ed25519_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                               message.size(), secret_key.data());
  return signature;
}

bool verify_detached(std::string_view message, const Signature& signature, const PublicKey& public_key) {
  ensure_initialised();
  return crypto_sign_ed25519_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                             message.size(), public_key.data()) == 0;
}

Sha256::Sha256() {
  ensure_initialised();
  crypto_hash_sha256_init(&state_);
}

void Sha256::update(std::string_view bytes) {
  crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Finalising uses up the state, so one object yields one digest; a further hash needs a new
// object.
std::string Sha256::finish_hex() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state_, digest);
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish_hex();
}

}  // namespace talvane::crypto
