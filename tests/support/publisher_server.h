// The publisher side for tests: a loopback HTTP server that serves
// messages.json, models.json and their .sig files from an in-memory folder
// under /u/, with an ETag per content and 304 for a matching If-None-Match.
// A test changes the files between requests, or scripts the next replies of
// one file.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "platform/crypto.h"
#include "support/loopback_server.h"

namespace talvane::testing {

class PublisherServer {
 public:
  PublisherServer() {
    for (const char* name : {"messages.json", "messages.json.sig", "models.json", "models.json.sig"})
      server.route("GET", std::string("/u/") + name, [this, name = std::string(name)](const RecordedRequest& r) {
        return serve(name, r);
      });
  }

  void put(const std::string& name, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(bytes);
  }
  void remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    files_.erase(name);
  }
  // The next requests of `name` get these replies, then the folder again.
  void script(const std::string& name, Reply reply) {
    std::lock_guard lock(mutex_);
    scripted_[name].push_back(std::move(reply));
  }

  static std::string etag_of(const std::string& bytes) {
    // fmt, not string concatenation: GCC 12 at -O3 warns (-Wrestrict) about that.
    return fmt::format("\"{}\"", crypto::sha256_hex(bytes).substr(0, 16));
  }

  // An update endpoint whose folder is /u/.
  std::string endpoint() const { return server.url("/u/latest.json"); }
  std::string url(const std::string& name) const { return server.url("/u/" + name); }

  std::vector<RecordedRequest> requests_for(const std::string& name) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.path == "/u/" + name) out.push_back(r);
    return out;
  }

  LoopbackServer server;

 private:
  Reply serve(const std::string& name, const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    if (auto it = scripted_.find(name); it != scripted_.end() && !it->second.empty()) {
      Reply reply = it->second.front();
      it->second.pop_front();
      return reply;
    }
    auto it = files_.find(name);
    if (it == files_.end()) return Reply{.status = 404, .body = "missing"};
    auto etag = etag_of(it->second);
    if (request.header("If-None-Match") == etag) return Reply{.status = 304, .headers = {{"ETag", etag}}};
    return Reply{.status = 200, .headers = {{"ETag", etag}}, .body = it->second};
  }

  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::deque<Reply>> scripted_;
};

}  // namespace talvane::testing
