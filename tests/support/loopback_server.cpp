/*
 * Runs an HTTP server on one background thread, where coroutines share an io_context. The accept
 * loop starts a coroutine for each connection, which reads a request, has it recorded and matched
 * to a handler, and writes the resulting reply. Test threads add routes and read the records while
 * the server runs, so a mutex guards that shared state. The thread starts in the constructor, and
 * the destructor stops the io_context and joins it.
 */
#include "support/loopback_server.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <thread>

#include <asio.hpp>
#include <fmt/format.h>

#include "platform/http.h"

namespace talvane::testing {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Accepts only a string that is a decimal number from end to end: "12" gives 12, while "", "12x",
// "-1" and a value too large for 64 bits give nullopt.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

// Request line and header lines; the head ends with the blank line.
RecordedRequest parse_head(std::string_view head) {
  RecordedRequest request;
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  auto first_space = line.find(' ');
  auto second_space = line.find(' ', first_space + 1);
  request.method = std::string(line.substr(0, first_space));
  if (first_space != std::string_view::npos) {
    // With no second space the count is far larger than the line, and substr clamps it to the rest
    // of the line.
    request.target = std::string(line.substr(first_space + 1, second_space - first_space - 1));
  }
  request.path = request.target.substr(0, request.target.find('?'));
  while (line_end != std::string_view::npos) {
    auto start = line_end + 2;
    line_end = head.find("\r\n", start);
    line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    auto colon = line.find(':');
    // The blank line that ends the head and the empty remainder after it are passed over here, as
    // is a line without a colon.
    if (line.empty() || colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                 std::string(trim_blanks(line.substr(colon + 1))));
  }
  return request;
}

// Rewrites the reply for "Range: bytes=A-" or "bytes=A-B"; other forms are
// left alone.
void apply_range(const RecordedRequest& request, Reply& reply) {
  // For a 10-byte body, "bytes=4-" gives 206 with "bytes 4-9/10" and 6 bytes, and "bytes=2-5"
  // gives 4 bytes. A suffix form such as "bytes=-5" or a list such as "bytes=0-1,4-5" fails to
  // parse and leaves the reply as scripted.
  auto range = request.header("Range");
  if (!range || !range->starts_with("bytes=")) return;
  std::string_view byte_range = std::string_view(*range).substr(6);
  auto dash = byte_range.find('-');
  if (dash == std::string_view::npos) return;
  auto first = parse_number(byte_range.substr(0, dash));
  if (!first) return;
  std::uint64_t size = reply.body.size();
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (dash + 1 < byte_range.size()) {
    auto given = parse_number(byte_range.substr(dash + 1));
    // Compared before the clamp below, so "bytes=12-20" on a 10-byte body goes on to the 416
    // branch and is not taken for a reversed range.
    if (!given || *given < *first) return;
    last = std::min(last, *given);
  }
  if (*first >= size) {
    reply.status = 416;
    reply.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    reply.body.clear();
    return;
  }
  reply.status = 206;
  reply.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", *first, last, size));
  reply.body = reply.body.substr(*first, last - *first + 1);
}

// Suspends only the calling coroutine, so other connections are still served on the same thread
// meanwhile.
awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(use_awaitable);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (http::same_header_name(key, name)) return value;
  }
  return std::nullopt;
}

// The port is written before the thread starts and only read afterwards, so it needs no lock; the
// fields declared below the mutex do.
struct LoopbackServer::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::vector<RecordedRequest> requests;
  std::size_t connections = 0;
  std::optional<std::string> greeting;

  Reply answer(const RecordedRequest& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      auto it = routes.find({request.method, request.path});
      if (it != routes.end()) handler = it->second;
    }
    if (!handler) return Reply{.status = 404, .body = "no route"};
    // Runs on a copy of the handler with the mutex released, so a handler may itself call route()
    // or requests(); the mutex is not recursive and would deadlock otherwise.
    return handler(request);
  }

  awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
      {
        std::lock_guard lock(mutex);
        ++connections;
      }
      // Detached, so an exception such as a client hanging up halfway through a request ends that
      // connection alone.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  awaitable<void> serve(tcp::socket socket) {
    // Copied out under the lock because the lock must not be held across a co_await: another
    // coroutine on this thread could then block on it for good.
    std::optional<std::string> first_words;
    {
      std::lock_guard lock(mutex);
      first_words = greeting;
    }
    if (first_words) {
      co_await asio::async_write(socket, asio::buffer(*first_words), use_awaitable);
      co_return;
    }
    std::string buffer;
    std::size_t head_end = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", use_awaitable);
    RecordedRequest request = parse_head(std::string_view(buffer).substr(0, head_end));
    // The read may have taken in bytes past the blank line; what stays in the buffer is the start
    // of the body.
    buffer.erase(0, head_end);
    std::size_t length = 0;
    if (auto declared = request.header("Content-Length")) length = parse_number(*declared).value_or(0);
    if (buffer.size() < length) {
      auto expect = request.header("Expect");
      // A client that sent this header may hold its body back until the interim reply arrives, so
      // it goes out before the read. It is skipped when the body is already here.
      if (expect && http::same_header_name(*expect, "100-continue")) {
        co_await asio::async_write(socket, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), use_awaitable);
      }
      // Reads only what is missing: with a declared length of 10 and 4 bytes buffered, 6 more.
      co_await asio::async_read(socket, asio::dynamic_buffer(buffer), asio::transfer_exactly(length - buffer.size()),
                                use_awaitable);
    }
    request.body = buffer.substr(0, length);
    Reply reply = answer(request);
    co_await send_reply(socket, request, std::move(reply));
  }

  // The order of the checks decides which fields count: closing without a reply skips even the
  // delay, while raw bytes still wait for it. The references stay valid because serve() owns both
  // objects and awaits this coroutine.
  static awaitable<void> send_reply(tcp::socket& socket, const RecordedRequest& request, Reply reply) {
    if (reply.close_without_reply) co_return;  // the socket closes as the coroutine ends
    if (reply.head_delay.count() > 0) co_await pause(reply.head_delay);
    if (reply.raw) {
      co_await asio::async_write(socket, asio::buffer(*reply.raw), use_awaitable);
      co_return;
    }
    // Must come before the head is built, since it changes the status, the headers and the body
    // size used for Content-Length.
    if (reply.honour_range) apply_range(request, reply);

    std::string reason = reply.reason.empty() ? http::reason_phrase(reply.status) : reply.reason;
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason);
    bool has_length = false;
    for (const auto& [name, value] : reply.headers) {
      head += name + ": " + value + "\r\n";
      has_length = has_length || http::same_header_name(name, "Content-Length");
    }
    if (reply.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (!has_length) {
      // Counts the whole body, not the part body_limit lets through: a 100-byte body limited to 40
      // declares 100, so the client can tell it was cut short.
      head += fmt::format("Content-Length: {}\r\n", reply.body.size());
    }
    head += "Connection: close\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(head), use_awaitable);
    if (request.method == "HEAD") co_return;

    std::string_view body = reply.body;
    bool cut = reply.body_limit && *reply.body_limit < body.size();
    if (cut) body = body.substr(0, *reply.body_limit);
    std::size_t step = reply.chunk_bytes == 0 ? std::max<std::size_t>(body.size(), 1) : reply.chunk_bytes;
    for (std::size_t offset = 0; offset < body.size(); offset += step) {
      // No pause before the first piece: 10 bytes sent 4 at a time go out as 4, 4 and 2 with two
      // pauses.
      if (offset > 0 && reply.chunk_interval.count() > 0) co_await pause(reply.chunk_interval);
      std::string_view piece = body.substr(offset, step);
      // Chunk sizes are hexadecimal, so a 26-byte piece is framed with "1a". The local string
      // keeps the bytes alive until the write completes.
      std::string framed = reply.chunked ? fmt::format("{:x}\r\n{}\r\n", piece.size(), piece) : std::string(piece);
      co_await asio::async_write(socket, asio::buffer(framed), use_awaitable);
    }
    if (cut) {
      if (reply.stall_after_limit) co_await pause(Reply::forever);
      // Leaves before the final zero-size chunk, so a chunked reply also ends visibly incomplete.
      co_return;
    }
    if (reply.chunked) co_await asio::async_write(socket, asio::buffer(std::string_view("0\r\n\r\n")), use_awaitable);
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }
};

LoopbackServer::LoopbackServer() : state_(std::make_shared<State>()) {
  State& s = *state_;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  s.acceptor.open(endpoint.protocol());
  s.acceptor.bind(endpoint);
  s.acceptor.listen();
  s.port = s.acceptor.local_endpoint().port();
  // Queued before the thread starts, because run() returns at once when it has no work. The socket
  // is already listening, so a client may connect as soon as the constructor returns.
  asio::co_spawn(s.io, s.accept_loop(), asio::detached);
  s.thread = std::thread([&s] { s.io.run(); });
}

LoopbackServer::~LoopbackServer() {
  // The accept loop never finishes by itself, so join() would block without this stop; pending
  // pauses are simply not resumed.
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t LoopbackServer::port() const { return state_->port; }

std::string LoopbackServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", state_->port, path);
}

void LoopbackServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void LoopbackServer::route(std::string method, std::string path, Reply reply) {
  // Each request gets its own copy of the reply, so a range applied to one does not alter the
  // next.
  route(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void LoopbackServer::route(std::string method, std::string path, std::vector<Reply> replies) {
  // Keeps the list non-empty, as the index below is clamped to size minus one.
  if (replies.empty()) replies.push_back(Reply{.status = 404, .body = "no route"});
  // Shared because answer() copies the handler for each request; a counter held by value would
  // advance only in the copy and the first reply would repeat. Three replies are given out as 0,
  // 1, 2, 2 and so on.
  auto next = std::make_shared<std::size_t>(0);
  route(std::move(method), std::move(path), [replies = std::move(replies), next](const RecordedRequest&) {
    // Called on the server's one thread, so the counter needs no lock.
    std::size_t index = std::min(*next, replies.size() - 1);
    ++*next;
    return replies[index];
  });
}

void LoopbackServer::speak_first(std::string bytes) {
  std::lock_guard lock(state_->mutex);
  state_->greeting = std::move(bytes);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t LoopbackServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

std::uint16_t LoopbackServer::unused_port() {
  asio::io_context io;
  // Port 0 lets the system choose a free port, which is read back before the probe closes.
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  auto port = probe.local_endpoint().port();
  probe.close();
  return port;
}

}  // namespace talvane::testing
