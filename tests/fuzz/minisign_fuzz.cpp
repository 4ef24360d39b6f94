// minisign public keys and signatures: the readers of both the file text
// and its Base64, the trusted comment's version field, and the whole check
// against a fixed key (an input never carries a valid signature by it).
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/crypto.h"
#include "platform/minisign.h"

using namespace talvane;

namespace {

// A public key file written by minisign -G for the seeds (whose secret
// half was deleted after signing them).
const std::string kKeyFile =
    "untrusted comment: minisign public key 5E4393D96782A4B1\n"
    "RWSxpIJn2ZNDXor39uhQSLmToHgckGiUC3Dv+A+gcc8n8uFzO19GcfQl\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);

  if (auto signature = minisign::parse_signature_file(text))
    fuzz::require(signature->trusted_comment.find('\n') == std::string::npos);
  (void)minisign::parse_signature_base64(text);
  (void)minisign::parse_public_key_file(text);
  (void)minisign::parse_public_key_base64(text);
  auto version = minisign::signed_version(text);
  fuzz::require(version.find_first_of("\t ") == std::string::npos);

  static const std::string key = crypto::base64_encode(kKeyFile);
  const std::string as_base64 = crypto::base64_encode(text);
  for (bool require_version : {false, true}) {
    minisign::VerifyOptions options{require_version, "1.18.0"};
    fuzz::require(!minisign::verify("archive", as_base64, key, options).has_value());
    fuzz::require(!minisign::verify(text, text, key, options).has_value());
  }
  return 0;
}
