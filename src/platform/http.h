// The program's HTTP client (TLS, conditional requests, streamed bodies).
// One implementation over libcurl serves every caller; tests point it at a
// loopback server.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvane::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // e.g. Authorization, Content-Type, If-None-Match, Range
  std::string body;
  // From connecting to the last byte of the body; zero means no limit.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds connect_timeout{0};
  // The transfer fails when it moves fewer than `low_speed_bytes` per second
  // for `low_speed_time`; zero turns the check off.
  std::uint64_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // Whole-body reads only: the request fails as soon as the body passes this
  // many bytes, without reading the rest.
  std::optional<std::uint64_t> max_body_bytes;
};

struct Response {
  int status = 0;
  Headers headers;  // names as received
  std::optional<std::string> etag;
  std::optional<std::uint64_t> content_length;
  std::string body;  // empty for streamed requests

  // "404 Not Found"; an unknown code gives "<code> <unknown status code>".
  std::string status_text() const;
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

enum class ErrorKind {
  Timeout,    // the total or the low-speed limit ran out
  Connect,    // could not resolve or connect
  Tls,        // TLS handshake or certificate failure
  TooLarge,   // the body passed max_body_bytes
  Cancelled,  // a callback asked to stop
  Other,
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;        // libcurl's text, or ours for TooLarge/Cancelled
  bool head_received = false;  // whether a response head arrived before the failure
  int status = 0;              // the status of that head; 0 when none arrived
  std::string url;             // the request's address, without any user:password

  // One line for the user: the message and the address it concerns.
  std::string describe() const;
};

// The standard reason phrase of a status code, or "<unknown status code>".
std::string reason_phrase(int status);

// Header names compare without regard to ASCII case.
bool same_header_name(std::string_view a, std::string_view b);

// One line of a response head as it came from the server. A status line
// ("HTTP/…") starts a new head: `response` is reset and takes its code. A
// header line ("Name: value") is added with its name and value trimmed;
// ETag and a plain decimal Content-Length are also kept in their fields.
// Lines without a colon are ignored.
enum class HeadLine { Status, Header, Blank, Ignored };
HeadLine read_head_line(Response& response, std::string_view line);

// Streamed bodies: `on_head` sees the status and headers before any body
// byte and may refuse the body (return false → Cancelled); `on_chunk` gets
// each piece and may stop the transfer the same way.
// `should_stop`, when set, is asked while the transfer waits for the
// network (at least once a second, also before the head has arrived); true
// ends the transfer at once with Cancelled, so that a user's cancel breaks a
// stalled connection.
struct StreamHandlers {
  std::function<bool(const Response& head)> on_head;
  std::function<bool(std::string_view chunk)> on_chunk;
  std::function<bool()> should_stop;
};

class Client {
 public:
  virtual ~Client() = default;
  // Reads the whole body into Response::body. A 3xx is returned as it is;
  // redirects are never followed.
  virtual std::expected<Response, Error> send(const Request& request) = 0;
  // Delivers the body piece by piece; Response::body stays empty.
  virtual std::expected<Response, Error> stream(const Request& request, const StreamHandlers& handlers) = 0;
};

// The process-wide client over libcurl.
std::shared_ptr<Client> default_client();

}  // namespace talvane::http
