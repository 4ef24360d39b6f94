// What a window's page may load and run, stated twice: as the
// Content-Security-Policy its page is served with, and as the rules of the
// content filter in front of its view. Either one alone keeps foreign
// content out of the page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/app_context.h"

namespace talvane::shell {

// The 'sha256-…' sources of the inline scripts of an HTML page, in order.
std::vector<std::string> inline_script_hashes(std::string_view html);

// The policy a page is served with: its own origin for scripts (and the
// page's inline scripts by hash), styles, images, fonts and media, and data:
// addresses for the images, fonts, styles and media of the designs; no
// frames, objects, workers or forms, and the page may not be framed.
// http(s) requests only with `web_fetch`, evaluated script text only with
// `script_eval`.
std::string content_security_policy(const PageAccess& access, std::string_view html);

// The content filter rules (WebKit's content blocker JSON) of a page with
// this access: every load is blocked but those of our own origin, data:
// images, fonts, styles and media, and with `web_fetch` the page's own
// requests to http(s) addresses.
std::string content_filter_rules(const PageAccess& access);

}  // namespace talvane::shell
