// The HTTP client over libcurl. Every request gets its own easy handle, so
// nothing (connections, cookies, credentials) carries over between calls.
// Nothing here logs: request headers and bodies may carry a key.
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "platform/http.h"

namespace talvane::http {
namespace {

// The address as it may appear in an error line: any "user:password@" in
// the authority is dropped.
std::string address_for_messages(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  auto authority_begin = scheme_end + 3;
  auto authority_end = url.find_first_of("/?#", authority_begin);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  auto at = url.substr(authority_begin, authority_end - authority_begin).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority_begin)) + std::string(url.substr(authority_begin + at + 1));
}

// The state of one transfer, seen by libcurl's callbacks.
struct Transfer {
  // Held by reference, so the request must outlive the transfer; perform blocks until the transfer
  // ends, which keeps the caller's object alive.
  const Request& request;
  const StreamHandlers* handlers = nullptr;  // null: read the body whole
  Response response;
  bool head_done = false;
  // These two flags record why a callback stopped the transfer, because libcurl's result code
  // tells only that one did.
  bool too_large = false;
  bool cancelled = false;

  // Called at the blank line that ends a final (non-1xx) head. False stops
  // the transfer.
  bool finish_head() {
    // Set before the checks below, so that an error raised by them still reports the status of the
    // head that arrived.
    head_done = true;
    // A declared length over the limit ends the transfer before any body is taken; a length equal
    // to the limit passes. body_piece repeats the check for bodies without a declared length.
    if (request.max_body_bytes && response.content_length && *response.content_length > *request.max_body_bytes) {
      too_large = true;
      return false;
    }
    if (handlers && handlers->on_head && !handlers->on_head(response)) {
      cancelled = true;
      return false;
    }
    return true;
  }

  bool header_line(std::string_view line) {
    // A status line begins a new head (after a 1xx, or the first one).
    if (read_head_line(response, line) != HeadLine::Blank) return true;
    // A 1xx status is an interim head, such as 100 before the real 200, so on_head is not shown
    // it. Status 0 means no code was read, and the head is then treated as final.
    if (response.status >= 200 || response.status == 0) return finish_head();
    return true;  // the end of an interim head; the real one follows
  }

  bool body_piece(std::string_view piece) {
    if (handlers) {
      if (handlers->on_chunk && !handlers->on_chunk(piece)) {
        cancelled = true;
        return false;
      }
      return true;
    }
    // Tested before appending, so the stored body never exceeds the limit: with a limit of 10 and
    // 8 bytes held, a piece of 2 fits and a piece of 3 fails.
    if (request.max_body_bytes && response.body.size() + piece.size() > *request.max_body_bytes) {
      too_large = true;
      return false;
    }
    response.body.append(piece);
    return true;
  }
};

// Asked by libcurl about once a second, also while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->handlers && transfer->handlers->should_stop && transfer->handlers->should_stop()) {
    transfer->cancelled = true;
    // Any nonzero result makes libcurl abort the transfer.
    return 1;
  }
  return 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // libcurl treats a count other than the one it passed in as a failure, so returning 0 stops the
  // transfer.
  return transfer->header_line(std::string_view(data, n)) ? n : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // For an empty piece 0 is the full count, hence success, and on_chunk is not bothered with it.
  if (n == 0) return 0;
  return transfer->body_piece(std::string_view(data, n)) ? n : 0;
}

// Consulted only when no callback stopped the transfer. libcurl uses the same timeout code for the
// total, connect and low-speed limits, so an expired connect limit is reported as Timeout, not
// Connect.
ErrorKind classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return ErrorKind::Tls;
    default:
      return ErrorKind::Other;
  }
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

class CurlClient final : public Client {
 public:
  std::expected<Response, Error> send(const Request& request) override { return perform(request, nullptr); }
  std::expected<Response, Error> stream(const Request& request, const StreamHandlers& handlers) override {
    return perform(request, &handlers);
  }

 private:
  // Serves both public calls: null handlers collect the body in the response, otherwise each piece
  // goes to the handlers.
  static std::expected<Response, Error> perform(const Request& request, const StreamHandlers* handlers) {
    Error error;
    error.url = address_for_messages(request.url);
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
      error.message = "could not set up an HTTP transfer";
      return std::unexpected(error);
    }
    CURL* h = easy.get();
    Transfer transfer{request, handlers};
    char error_text[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, ListDeleter> header_list;
    auto add_header = [&](const std::string& line) {
      // The append returns the head of the list, or null on failure with the old list intact.
      // Ownership is released before the reset because the old head is normally still part of the
      // list, and resetting directly would free it. libcurl copies the line, so temporary strings
      // are fine here.
      curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
      if (next) {
        (void)header_list.release();
        header_list.reset(next);
      }
    };
    bool has_expect = false;
    for (const auto& [name, value] : request.headers) {
      // "Name;" is libcurl's way to send a header with an empty value.
      add_header(value.empty() ? name + ";" : name + ": " + value);
      has_expect = has_expect || same_header_name(name, "expect");
    }
    // No "Expect: 100-continue" pause before larger bodies.
    if (!has_expect) add_header("Expect:");

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Confines requests to these two schemes; libcurl would otherwise also accept others it was
    // built with, such as file.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // The certificate authorities of SSL_CERT_FILE, as OpenSSL's own
    // programs take them, in place of the system's bundle.
    if (const char* authorities = std::getenv("SSL_CERT_FILE"); authorities && *authorities)
      curl_easy_setopt(h, CURLOPT_CAINFO, authorities);
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
    // requests run on several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (handlers && handlers->should_stop) {
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
      // Progress reporting is off by default, and without this line libcurl would never call
      // on_progress.
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    if (request.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // When this is left unset, libcurl's own default connect limit applies rather than none.
    if (request.connect_timeout.count() > 0) {
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    }
    if (request.low_speed_bytes > 0 && request.low_speed_time.count() > 0) {
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed_bytes));
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
    }

    if (request.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      // Tells libcurl that no body will follow; merely changing the method word to HEAD would
      // leave it waiting for one.
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      // Only the method word is replaced here. A PUT with a body goes through the POST path below,
      // while a DELETE without one is sent like a GET under another name. POST always takes that
      // path, even with an empty body.
      if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (request.method == "POST" || !request.body.empty()) {
        // The explicit size lets the body contain zero bytes. libcurl does not copy the data, so
        // request.body must stay unchanged until perform returns.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      }
    }

    CURLcode code = curl_easy_perform(h);
    // An HTTP error status such as 404 still counts as success here; only a failed transfer
    // becomes an Error.
    if (code == CURLE_OK) {
      long status = 0;
      if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0) {
        transfer.response.status = static_cast<int>(status);
      }
      return std::move(transfer.response);
    }

    error.head_received = transfer.head_done;
    // The status is withheld unless a final head arrived, so the code of an interim head never
    // appears in an error.
    error.status = transfer.head_done ? transfer.response.status : 0;
    // The flags come before the result code, which classify would turn into Other for a stop by a
    // callback. too_large is set only where max_body_bytes has a value, so it can be dereferenced.
    if (transfer.too_large) {
      error.kind = ErrorKind::TooLarge;
      error.message = fmt::format("response body is larger than {} bytes", *request.max_body_bytes);
    } else if (transfer.cancelled) {
      error.kind = ErrorKind::Cancelled;
      error.message = "transfer stopped";
    } else {
      error.kind = classify(code);
      // libcurl may leave the buffer empty, in which case its general text for the code is used.
      error.message = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    }
    return std::unexpected(error);
  }
};

}  // namespace

std::shared_ptr<Client> default_client() {
  static std::once_flag once;
  // The global setup must be finished before any easy handle is created, and call_once makes
  // simultaneous first callers wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  static auto client = std::make_shared<CurlClient>();
  return client;
}

}  // namespace talvane::http
