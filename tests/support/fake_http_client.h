// A scripted HTTP client for tests: each URL answers from a route (status,
// headers, body in chunks, Range honoured or ignored, failures, stalls), and
// every request is recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"

namespace talvane::testing {

struct FakeRoute {
  int status = 200;
  http::Headers headers;
  std::string body;
  std::size_t chunk_size = 0;  // 0: the whole body in one chunk
  bool honour_range = false;   // "Range: bytes=N-" gets 206 and the tail (416 past the end)
  std::optional<http::Error> failure;          // fails before the head
  std::optional<std::size_t> fail_after_bytes;  // fails once this many body bytes were delivered
  bool stall_before_head = false;
  std::optional<std::size_t> stall_after_bytes;  // stops delivering after this many body bytes
};

class FakeHttpClient : public http::Client {
 public:
  void route(const std::string& url, FakeRoute route) {
    std::lock_guard guard(lock_);
    routes_[url] = std::move(route);
  }

  std::vector<http::Request> requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }

  // Called before every delivered chunk with its index (tests move clocks
  // or press cancel here).
  std::function<void(std::size_t)> before_chunk;
  // Set when a stall had no way out (no should_stop, no limits): a real
  // client would have waited for ever.
  bool hung = false;

  std::expected<http::Response, http::Error> send(const http::Request& request) override {
    http::Response head;
    std::string body;
    if (auto r = answer(request, head, body); !r) return std::unexpected(r.error());
    if (request.max_body_bytes && body.size() > *request.max_body_bytes)
      return std::unexpected(http::Error{http::ErrorKind::TooLarge, "body too large", true});
    if (stalls(request)) return std::unexpected(stall_error(request, {}));
    head.body = std::move(body);
    return head;
  }

  std::expected<http::Response, http::Error> stream(const http::Request& request,
                                                    const http::StreamHandlers& handlers) override {
    http::Response head;
    std::string body;
    if (auto r = answer(request, head, body); !r) return std::unexpected(r.error());
    FakeRoute route = route_for(request.url);
    if (route.stall_before_head) return std::unexpected(stall_error(request, handlers));
    if (handlers.on_head && !handlers.on_head(head))
      return std::unexpected(http::Error{http::ErrorKind::Cancelled, "stopped by the head handler", true});
    std::size_t step = route.chunk_size ? route.chunk_size : std::max<std::size_t>(body.size(), 1);
    std::size_t index = 0;
    for (std::size_t pos = 0; pos < body.size(); pos += step, ++index) {
      if (route.fail_after_bytes && pos >= *route.fail_after_bytes)
        return std::unexpected(http::Error{http::ErrorKind::Other, "connection reset", true});
      if (route.stall_after_bytes && pos >= *route.stall_after_bytes)
        return std::unexpected(stall_error(request, handlers));
      if (before_chunk) before_chunk(index);
      if (!handlers.on_chunk(std::string_view(body).substr(pos, step)))
        return std::unexpected(http::Error{http::ErrorKind::Cancelled, "stopped by the chunk handler", true});
    }
    return head;
  }

 private:
  FakeRoute route_for(const std::string& url) const {
    std::lock_guard guard(lock_);
    auto it = routes_.find(url);
    if (it != routes_.end()) return it->second;
    FakeRoute missing;
    missing.status = 404;
    missing.body = "<html>not found</html>";
    return missing;
  }

  std::expected<void, http::Error> answer(const http::Request& request, http::Response& head, std::string& body) {
    {
      std::lock_guard guard(lock_);
      requests_.push_back(request);
    }
    FakeRoute route = route_for(request.url);
    if (route.failure) return std::unexpected(*route.failure);
    head.status = route.status;
    head.headers = route.headers;
    body = route.body;
    std::optional<std::string> range;
    for (const auto& [name, value] : request.headers)
      if (name == "Range") range = value;
    if (route.honour_range && range && range->starts_with("bytes=") && range->ends_with("-")) {
      std::uint64_t from = std::stoull(range->substr(6, range->size() - 7));
      if (from >= route.body.size()) {
        head.status = 416;
        body = "<html>range not satisfiable</html>";
      } else {
        head.status = 206;
        body = route.body.substr(from);
      }
    }
    head.content_length = body.size();
    return {};
  }

  bool stalls(const http::Request& request) const {
    FakeRoute route = route_for(request.url);
    return route.stall_before_head;
  }

  // Waits as a stalled connection does: until should_stop says so, or a
  // configured limit gives up; without either, a bounded wait marks `hung`.
  http::Error stall_error(const http::Request& request, const http::StreamHandlers& handlers) {
    if (request.timeout.count() > 0 || request.low_speed_time.count() > 0) {
      if (!handlers.should_stop) return {http::ErrorKind::Timeout, "Operation timed out", false};
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (handlers.should_stop && handlers.should_stop())
        return {http::ErrorKind::Cancelled, "stopped while waiting", false};
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (request.timeout.count() > 0 || request.low_speed_time.count() > 0)
      return {http::ErrorKind::Timeout, "Operation timed out", false};
    hung = true;
    return {http::ErrorKind::Other, "stalled for ever", false};
  }

  mutable std::mutex lock_;
  std::map<std::string, FakeRoute> routes_;
  std::vector<http::Request> requests_;
};

}  // namespace talvane::testing
