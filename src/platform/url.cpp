#include "platform/url.h"

#include <array>
#include <memory>

#include <curl/curl.h>

#include "platform/text.h"

namespace talvane::url {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(u, which, &raw, flags) != CURLUE_OK || !raw) return {};
  std::unique_ptr<char, TextDeleter> owned(raw);
  return raw;
}

using Handle = std::unique_ptr<CURLU, UrlDeleter>;

std::expected<Handle, std::string> parse(std::string_view text) {
  Handle u(curl_url());
  if (!u) return std::unexpected(std::string("out of memory"));
  std::string copy(text);
  if (copy.find('\0') != std::string::npos) return std::unexpected(std::string("invalid character in the address"));
  CURLUcode code = curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(code)));
  return u;
}

// Every part the parser tells apart, normalised for comparing: the scheme
// and the host without regard to case, the port filled with the scheme's
// default, the path without trailing "/". The IPv6 zone id counts: the same
// link-local address on another interface is another host.
std::array<std::string, 10> place(CURLU* u) {
  std::string path = part(u, CURLUPART_PATH);
  while (path.ends_with('/')) path.pop_back();
  return {text::to_lower(part(u, CURLUPART_SCHEME)), part(u, CURLUPART_USER), part(u, CURLUPART_PASSWORD),
          part(u, CURLUPART_OPTIONS), text::to_lower(part(u, CURLUPART_HOST)), part(u, CURLUPART_ZONEID),
          part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT), path, part(u, CURLUPART_QUERY), part(u, CURLUPART_FRAGMENT)};
}

}  // namespace

bool same_endpoint(std::string_view a, std::string_view b) {
  auto first = parse(a);
  auto second = parse(b);
  return first && second && place(first->get()) == place(second->get());
}

std::expected<Parsed, std::string> parse_absolute(std::string_view text) {
  auto u = parse(text);
  if (!u) return std::unexpected(u.error());
  Parsed parsed;
  parsed.scheme = part(u->get(), CURLUPART_SCHEME);
  parsed.text = part(u->get(), CURLUPART_URL);
  if ((parsed.scheme == "http" || parsed.scheme == "https") && part(u->get(), CURLUPART_HOST).empty())
    return std::unexpected(std::string("empty host"));
  return parsed;
}

}  // namespace talvane::url
