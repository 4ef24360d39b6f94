// The HTTP helpers: response-head lines as a server sends them, the status
// text, header lookup and error lines.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/http.h"

using namespace talvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);

  http::Response response;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    // The line keeps its newline, and the last one may lack it: "a\nb" is read as "a\n" and then
    // "b". Each pass moves `start` forward, so the loop ends.
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end + 1 - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    auto kind = http::read_head_line(response, line);
    if (kind == http::HeadLine::Header) {
      const auto& [name, value] = response.headers.back();
      // A header just stored must be found again under its own name, whatever bytes the name
      // holds.
      fuzz::require(response.header(name).has_value());
      if (http::same_header_name(name, "etag")) fuzz::require(response.etag == value);
    }
    // A status line begins a new response head, so headers gathered from an earlier head must be
    // gone.
    if (kind == http::HeadLine::Status) fuzz::require(response.headers.empty());
  }

  auto status_text = response.status_text();
  // An empty phrase is found in any string, so this check demands something only of statuses that
  // have a phrase.
  fuzz::require(status_text.find(http::reason_phrase(response.status)) != std::string::npos);
  (void)response.header(text);
  fuzz::require(http::same_header_name(text, text));

  http::Error error{.message = std::string(text.substr(0, size / 2)), .url = std::string(text.substr(size / 2))};
  (void)error.describe();
  return 0;
}
