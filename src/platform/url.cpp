#include "platform/url.h"

#include <memory>

#include <curl/curl.h>

namespace talvane::url {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

std::string part(CURLU* u, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(u, which, &raw, 0) != CURLUE_OK || !raw) return {};
  std::unique_ptr<char, TextDeleter> owned(raw);
  return raw;
}

}  // namespace

std::expected<Parsed, std::string> parse_absolute(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::unexpected(std::string("out of memory"));
  std::string copy(text);
  if (copy.find('\0') != std::string::npos) return std::unexpected(std::string("invalid character in the address"));
  CURLUcode code = curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(code)));
  Parsed parsed;
  parsed.scheme = part(u.get(), CURLUPART_SCHEME);
  parsed.text = part(u.get(), CURLUPART_URL);
  if ((parsed.scheme == "http" || parsed.scheme == "https") && part(u.get(), CURLUPART_HOST).empty())
    return std::unexpected(std::string("empty host"));
  return parsed;
}

}  // namespace talvane::url
