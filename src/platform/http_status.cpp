// Reason phrases, response-head lines, header lookup and error lines shared
// by every HTTP caller.
#include <charconv>

#include <fmt/format.h>

#include "platform/http.h"

namespace talvane::http {

// A code without an entry gets the placeholder in the default branch, never an empty string, so
// callers can print the result as it is. 425, for example, has no entry.
std::string reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// Pads the number to three digits: 404 gives "404 Not Found", and 7 would give "007 <unknown
// status code>".
std::string Response::status_text() const { return fmt::format("{:03} {}", status, reason_phrase(status)); }

// Header names compare without regard to case. Unequal lengths are ruled out first, so the loop
// can index both views by the length of `a`.
bool same_header_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds A to Z only, whatever the locale; all other bytes must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Returns a copy of the first match in stored order. A header present with an empty value yields
// an empty string, not nullopt.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_header_name(key, name)) return value;
  }
  return std::nullopt;
}

namespace {

// Line ends are stripped at the back only, where a raw header line carries them. The result points
// into the caller's text.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Takes one line of a response head per call and adds it to `response`; the return value tells the
// caller what kind of line it was.
HeadLine read_head_line(Response& response, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A status line starts a new head, so everything gathered before is dropped. When 100 Continue
    // precedes the final answer, headers of the first head don't mix with those of the second.
    response = Response{};
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // For "HTTP/1.1 404 Not Found" the first space is at index 8, so this takes "404". If no
      // number can be read there, status keeps its default.
      auto code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), response.status);
    }
    return HeadLine::Status;
  }
  if (trim_ascii(line).empty()) return HeadLine::Blank;
  // Splits at the first colon, so a value may hold more of them: "Host: a:80" gives "Host" and
  // "a:80".
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return HeadLine::Ignored;
  std::string name(trim_ascii(line.substr(0, colon)));
  std::string value(trim_ascii(line.substr(colon + 1)));
  if (same_header_name(name, "etag")) response.etag = value;
  if (same_header_name(name, "content-length")) {
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    // The whole value must be one number that fits 64 bits. "12, 12", an empty value or an
    // overflow leaves content_length as it was, though the header is still stored below.
    if (ec == std::errc{} && end == value.data() + value.size()) response.content_length = length;
  }
  // Must come last, since the moves empty the strings that the checks above read. Repeated headers
  // are all kept: header() finds the first, while the etag field holds the last.
  response.headers.emplace_back(std::move(name), std::move(value));
  return HeadLine::Header;
}

// Gives "message (url)", or the message alone when no URL was set.
std::string Error::describe() const {
  if (url.empty()) return message;
  return fmt::format("{} ({})", message, url);
}

}  // namespace talvane::http
