// A scriptable HTTP/1.1 server on 127.0.0.1 for tests of anything that talks
// HTTP (the language-model service, model downloads, catalogue fetches).
//
//   LoopbackServer server;                        // binds 127.0.0.1, port chosen by the OS
//   server.route("POST", "/v1/chat/completions", Reply{.status = 200, .body = "{...}"});
//   ... client sends to server.url("/v1/chat/completions") ...
//   auto seen = server.requests();                // method, path, headers, body bytes
//
// Routing: a route matches on the method and the path (the target without its
// query). A route holds a handler, a fixed reply, or a sequence of replies
// given out in turn (the last one repeats). Requests that match no route get
// "404 Not Found" with the body "no route". Every request is recorded before
// it is answered, unrouted ones included.
//
// A reply is scripted by the fields of Reply: status, reason, headers, body,
// a pause before the head (`head_delay`; `forever` for a service that never
// answers), a body cut short after `body_limit` bytes (the connection is then
// closed, or held open and silent with `stall_after_limit`), slow streaming
// (`chunk_bytes` per write with `chunk_interval` between writes), chunked
// transfer coding, single byte ranges (`honour_range`), and raw bytes in
// place of a well-formed reply. Every pause ends when the server stops, so a
// stalled test never outlives its server.
//
// Connections are served one request each and closed after the reply
// ("Connection: close"). A request body is read by its Content-Length;
// "Expect: 100-continue" is answered. unused_port() gives a port where
// nothing listens, for "connection refused". speak_first() turns the server
// into one that sends fixed bytes as soon as a connection opens and then
// closes it (a peer that does not speak TLS, for instance).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvane::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target up to "?"
  HeaderList headers;  // names as sent, in order
  std::string body;    // the raw body bytes

  // Case-insensitive lookup of the first header with this name.
  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  static constexpr std::chrono::milliseconds forever{std::chrono::hours(24)};

  int status = 200;
  std::string reason;  // empty: the standard phrase for the status
  HeaderList headers;  // sent as given, after the status line
  std::string body;

  // Waits this long after reading the request before sending anything.
  std::chrono::milliseconds head_delay{0};
  // Closes the connection without sending a single byte.
  bool close_without_reply = false;
  // Sent instead of a formed reply (status, headers and body are ignored).
  std::optional<std::string> raw;

  // Sends only the first `body_limit` bytes of the body (the head still
  // declares the whole length), then closes, or with `stall_after_limit`
  // keeps the connection open without sending anything until the server stops.
  std::optional<std::size_t> body_limit;
  bool stall_after_limit = false;

  // Slow streaming: the body goes out `chunk_bytes` at a time (0: at once),
  // with `chunk_interval` between two writes.
  std::size_t chunk_bytes = 0;
  std::chrono::milliseconds chunk_interval{0};

  // "Transfer-Encoding: chunked" instead of "Content-Length".
  bool chunked = false;

  // A request with "Range: bytes=A-" or "bytes=A-B" gets "206 Partial
  // Content" with that slice of the body and a Content-Range header, or
  // "416 Range Not Satisfiable" when A is past the end. Without a Range
  // header the reply is sent as scripted.
  bool honour_range = false;
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();  // stops serving; every pending pause ends
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;

  // A later route for the same method and path replaces the earlier one.
  void route(std::string method, std::string path, Handler handler);
  void route(std::string method, std::string path, Reply reply);
  void route(std::string method, std::string path, std::vector<Reply> replies);

  // From now on every connection gets `bytes` at once, before any request is
  // read, and is then closed; nothing is recorded.
  void speak_first(std::string bytes);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Connections accepted so far (a connection closed before a whole request
  // arrived is counted but not recorded).
  std::size_t connections() const;

  // A loopback port with no listener: a connection to it is refused.
  static std::uint16_t unused_port();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace talvane::testing
