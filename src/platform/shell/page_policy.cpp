#include "platform/shell/page_policy.h"

#include <fmt/format.h>

#include "platform/crypto.h"

namespace talvane::shell {
namespace {

// The pages' inline scripts are plain <script> elements without attributes.
constexpr std::string_view kScriptOpen = "<script>";
constexpr std::string_view kScriptClose = "</script>";

std::string sha256_source(std::string_view text) {
  auto digest = crypto::from_hex(crypto::sha256_hex(text));
  return fmt::format("'sha256-{}'", crypto::base64_encode(digest ? *digest : std::string()));
}

}  // namespace

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  std::size_t at = 0;
  while ((at = html.find(kScriptOpen, at)) != std::string_view::npos) {
    const std::size_t body = at + kScriptOpen.size();
    const std::size_t end = html.find(kScriptClose, body);
    if (end == std::string_view::npos) break;
    hashes.push_back(sha256_source(html.substr(body, end - body)));
    at = end + kScriptClose.size();
  }
  return hashes;
}

std::string content_security_policy(const PageAccess& access, std::string_view html) {
  std::string scripts = "'self'";
  for (const auto& hash : inline_script_hashes(html)) scripts += " " + hash;
  if (access.script_eval) scripts += " 'unsafe-eval'";
  // Styles: the skins and designs put their rules in <style> elements and
  // their markup may carry style attributes.
  return fmt::format(
      "default-src 'none'; script-src {}; style-src 'self' 'unsafe-inline' data:; img-src 'self' data:; "
      "font-src 'self' data:; media-src 'self' data:; connect-src 'self'{}; frame-src 'none'; child-src 'none'; "
      "worker-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
      scripts, access.web_fetch ? " http: https:" : "");
}

std::string content_filter_rules(const PageAccess& access) {
  // The first rule blocks every load, each later one lets its kind through
  // again.
  std::string rules = R"([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^talvane://localhost/"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^data:", "resource-type": ["image", "font", "style-sheet", "media"]},
   "action": {"type": "ignore-previous-rules"}})";
  if (access.web_fetch)
    rules += R"(,
  {"trigger": {"url-filter": "^https?://", "resource-type": ["fetch"]}, "action": {"type": "ignore-previous-rules"}})";
  return rules + "\n]";
}

}  // namespace talvane::shell
