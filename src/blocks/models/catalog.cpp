/*
 * Turns a list of update endpoints into a verified list of models that the running application can
 * use. For each endpoint in turn it derives the folder address, downloads the catalogue and then
 * its signature, checks the signature over the raw bytes, and only then parses and validates the
 * JSON. The first endpoint to pass all these steps ends the search, and its models are filtered by
 * application version. The helpers keep no state between calls. Failures travel upwards as
 * ready-made message texts.
 */
#include "blocks/models/catalog.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "lib/config.h"
#include "lib/log.h"
#include "platform/crypto.h"
#include "platform/text.h"

namespace talvane {

bool verify_signature_hex(std::string_view public_key_hex, std::string_view message, std::string_view signature_hex) {
  auto key_text = text::trim(public_key_hex);
  // 64 hex digits are 32 bytes. The length is tested before decoding, so a key of another length
  // takes the same path as one with bad digits.
  auto key = key_text.size() == 64 ? crypto::from_hex(key_text) : std::nullopt;
  if (!key) {
    log_line("models", "публичный ключ не hex/32 байта — каталог отклонён");
    return false;
  }
  auto signature = crypto::from_hex(text::trim(signature_hex));
  // The size test must precede the copies below, which write into fixed-size arrays without
  // checking bounds. A bad signature just returns false; only a bad key is logged here.
  if (!signature || signature->size() != 64) return false;
  crypto::PublicKey pk{};
  crypto::Signature sig{};
  std::copy(key->begin(), key->end(), pk.begin());
  std::copy(signature->begin(), signature->end(), sig.begin());
  // A key that is no curve point fails the verification itself.
  return crypto::verify_detached(message, sig, pk);
}

std::string endpoint_base_url(std::string_view endpoint) {
  auto slash = endpoint.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(endpoint.substr(0, slash + 1));
}

// "base//" with "/x" and "base" with "x" both give "base/x". Slashes are trimmed from the base
// only, and an empty base gives "/x".
std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  if (!path.starts_with('/')) out.push_back('/');
  out += path;
  return out;
}

// Elements that are not strings are skipped and do not fail the call, so the result can be shorter
// than the array.
std::vector<std::string> endpoints_from_updater_config(const json::Ordered& updater) {
  std::vector<std::string> out;
  if (!updater.is_object()) return out;
  auto it = updater.find("endpoints");
  if (it == updater.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

json::Ordered builtin_updater_config() {
  json::Ordered updater = json::Ordered::object();
  updater["endpoints"] = json::Ordered::array({fmt::format("https://{}:8447/latest.json", TALVANE_UPDATE_HOST)});
  updater["pubkey"] = TALVANE_UPDATE_PUBKEY;
  updater["requireSignedVersion"] = true;
  return updater;
}

// Reads the list back out of the built-in configuration object, so the endpoint is spelled in one
// place only.
std::vector<std::string> default_update_endpoints() { return endpoints_from_updater_config(builtin_updater_config()); }

std::vector<std::string> effective_update_endpoints(const std::vector<std::string>& defaults) {
  Config config = load_config();
  return merge_endpoints(config.update_endpoint, config.update_endpoints, defaults);
}

// Fills a local model and moves it out only on success, so a failed read leaves `out` as it was.
json::Result<void> read(const json::Ordered& v, CatalogModel& out) {
  CatalogModel m;
  auto r = json::StructReader(v, "CatalogModel")
               .required("id", m.id)
               .required("version", m.version)
               .required("file", m.file)
               .required("size", m.size)
               .required("sha256", m.sha256)
               .optional("notes", m.notes)
               .optional("released", m.released)
               .required("minAppVersion", m.min_app_version)
               .finish();
  if (!r) return r;
  out = std::move(m);
  return {};
}

// Walks code points, not bytes, so a multi-byte UTF-8 character is copied whole.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = text::next_code_point(s, pos);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else
          text::append_utf8(out, cp);
    }
  }
  out += '"';
  return out;
}

namespace {

// The explicit ranges keep the test independent of the locale and well defined for bytes above
// 0x7f, which may be negative as char.
bool valid_model_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
  });
}

// Refuses ".." anywhere in the text, so "a..b.bin" fails too, while a relative path with a
// subfolder such as "sub/a.bin" passes.
bool dangerous_file(std::string_view file) {
  return file.empty() || file.starts_with('/') || file.find("..") != std::string_view::npos ||
         file.find('\\') != std::string_view::npos;
}

}  // namespace

// A document without `models` is valid and gives an empty list. The JSON error is reported first,
// since the structure is read only if the text parsed.
std::expected<std::vector<CatalogModel>, std::string> parse_catalog(std::string_view bytes) {
  std::vector<CatalogModel> models;
  auto doc = json::parse_strict(bytes);
  json::Result<void> read_result;
  if (doc) read_result = json::StructReader(*doc, "CatalogFile").optional("models", models).finish();
  if (!doc || !read_result)
    return std::unexpected("models.json не разбирается: " + (doc ? read_result.error() : doc.error()));
  for (const auto& m : models) {
    // The id is tested first and quoted in its message because it may hold any characters at this
    // point. The path message below can print it bare, as it has passed by then.
    if (!valid_model_id(m.id))
      return std::unexpected(fmt::format("модель с недопустимым id {} (разрешены ASCII [A-Za-z0-9_-], 1..=128)",
                                         debug_quote(m.id)));
    if (m.sha256.size() != 64)
      return std::unexpected(
          fmt::format("модель с некорректными полями: id={} sha256.len={}", debug_quote(m.id), m.sha256.size()));
    if (dangerous_file(m.file)) return std::unexpected(fmt::format("модель {}: опасный путь «{}»", m.id, m.file));
  }
  return models;
}

// "v1.10.2" gives 1, 10, 2. A part that is not all digits counts as 0, so "1.2.0-beta" gives 1, 2,
// 0 and "1.3-rc" gives 1, 0. An empty text gives a single 0.
std::vector<std::uint64_t> parse_version(std::string_view version) {
  auto rest = text::trim(version);
  while (rest.starts_with('v')) rest.remove_prefix(1);
  std::vector<std::uint64_t> out;
  for (;;) {
    auto dot = rest.find('.');
    auto part = text::trim(rest.substr(0, dot));
    // std::from_chars accepts no leading plus sign, so one is removed here.
    if (part.starts_with('+')) part.remove_prefix(1);
    std::uint64_t n = 0;
    bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    // A number too large for 64 bits makes from_chars report an error, and the part becomes 0 like
    // any other unreadable one.
    if (!digits || std::from_chars(part.data(), part.data() + part.size(), n).ec != std::errc{}) n = 0;
    out.push_back(n);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return out;
}

// Compares the first three parts as numbers, with missing ones as 0. So 1.9.0 is below 1.10, "1.2"
// equals "1.2.0", and a fourth part has no influence. Equal versions return true.
bool version_le(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  for (std::size_t i = 0; i < 3; ++i) {
    std::uint64_t x = i < va.size() ? va[i] : 0;
    std::uint64_t y = i < vb.size() ? vb[i] : 0;
    if (x != y) return x < y;
  }
  return true;
}

// Keeps the catalogue order. With application 1.3.9 a model asking for 1.4.0 is dropped and one
// asking for 1.3.9 stays.
std::vector<CatalogModel> compatible_models(const std::vector<CatalogModel>& models, std::string_view app_version) {
  std::vector<CatalogModel> out;
  for (const auto& m : models)
    if (version_le(m.min_app_version, app_version)) out.push_back(m);
  return out;
}

http::Request publisher_document_request(std::string url, std::uint64_t max_bytes,
                                         const PublisherRequestLimits& limits) {
  http::Request request;
  request.url = std::move(url);
  request.timeout = limits.timeout;
  request.connect_timeout = limits.connect_timeout;
  request.max_body_bytes = max_bytes;
  return request;
}

namespace {

// GET one publisher document; any failure becomes "<what> (<url>): <why>".
std::expected<std::string, std::string> fetch_document(http::Client& client, const std::string& url,
                                                       std::uint64_t max_bytes, std::string_view what,
                                                       const PublisherRequestLimits& limits) {
  // A failure can arrive in two forms: as an error from the client, or as a complete reply whose
  // status is outside 200 to 299. Both are handled below.
  auto reply = client.send(publisher_document_request(url, max_bytes, limits));
  // Builds an empty response only to borrow its status text, so both refusal paths give the same
  // wording.
  auto refused = [&](int status) {
    http::Response head;
    head.status = status;
    return fmt::format("{} ({}): HTTP {}", what, url, head.status_text());
  };
  if (!reply) {
    const http::Error& e = reply.error();
    if (!e.head_received) return std::unexpected(fmt::format("{} ({}): {}", what, url, e.message));
    // The head arrived but the body did not. A refusing status explains more than the broken
    // transfer, so it takes precedence.
    if (e.status != 0 && (e.status < 200 || e.status > 299)) return std::unexpected(refused(e.status));
    // The document was being read when the transfer broke: the client's own text.
    return std::unexpected(e.message);
  }
  if (reply->status < 200 || reply->status > 299) return std::unexpected(refused(reply->status));
  return std::move(reply->body);
}

std::expected<std::vector<CatalogModel>, std::string> fetch_from(http::Client& client, const std::string& endpoint,
                                                                 std::string_view public_key_hex,
                                                                 const PublisherRequestLimits& limits) {
  std::string base = endpoint_base_url(endpoint);
  auto body = fetch_document(client, join_url(base, "models.json"), kCatalogMaxBytes, "каталог недоступен", limits);
  if (!body) return std::unexpected(body.error());
  // Asked for only after the catalogue arrived, so an endpoint without a catalogue costs one
  // request. It has its own, much smaller size limit.
  auto signature = fetch_document(client, join_url(base, "models.json.sig"), kSignatureMaxBytes,
                                  "подпись каталога недоступна", limits);
  if (!signature) return std::unexpected(signature.error());
  // Checks the bytes exactly as received and before any parsing. Parsing and writing the JSON
  // again could change spacing or key order, and the signature would no longer match.
  if (!verify_signature_hex(public_key_hex, *body, text::from_utf8_lossy(*signature)))
    return std::unexpected("подпись models.json неверна — каталог отклонён");
  return parse_catalog(*body);
}

}  // namespace

std::expected<FetchedCatalog, std::string> fetch_signed_catalog(http::Client& client,
                                                                const std::vector<std::string>& endpoints,
                                                                std::string_view app_version,
                                                                std::string_view public_key_hex,
                                                                const PublisherRequestLimits& limits) {
  // Without this test the loop would not run and the caller would get an empty error text.
  if (endpoints.empty()) return std::unexpected("список endpoint'ов обновлений пуст");
  std::string last_error;
  for (const auto& endpoint : endpoints) {
    auto models = fetch_from(client, endpoint, public_key_hex, limits);
    // A verified catalogue with no compatible model still counts as success: the list is empty and
    // later endpoints are not tried. The endpoint is returned with it so that the model file can
    // be requested from the same source.
    if (models) return FetchedCatalog{compatible_models(*models, app_version), endpoint};
    logf("models", "каталог с {} не получен: {} — следующая база", endpoint, models.error());
    last_error = models.error();
  }
  return std::unexpected(last_error);
}

}  // namespace talvane
