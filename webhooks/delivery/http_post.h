// The HTTP POST of a JSON text, the transport under every web hook delivery.
//
// An HttpClient belongs to one listener. Every Post is a request of its own
// with the same headers, body, time-outs, redirect rule and certificate
// checks, but the posts of one client share their connections, TLS sessions
// and name lookups (libcurl's share interface), so consecutive posts to one
// host reuse one connection. Posts of one client may run on several threads
// at once.
//
// A request carries the body as given (UTF-8, no byte-order mark) with the
// headers "Content-Type: application/json" and the fixed browser User-Agent,
// besides the client's own standard ones. Redirects are not followed: a 3xx
// is the answer. URLs whose scheme is "https" in any letter case go through
// TLS 1.2 or newer; others over plain TCP. Only http and https URLs are
// posted.
//
// Connections: one the receiver has closed is noticed before reuse and a new
// one opened. A post whose connection breaks without an answer after its
// body was handed to the connection is not sent again: the receiver may have
// it, so it fails (the caller keeps the row for a later pass) rather than
// risk a second delivery.
#ifndef VLQZ_WEBHOOKS_DELIVERY_HTTP_POST_H_
#define VLQZ_WEBHOOKS_DELIVERY_HTTP_POST_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "webhooks/delivery/post_options.h"

namespace vlqz::webhooks {

inline constexpr char kContentType[] = "application/json";
inline constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/66.0.3359.139 Safari/537.36";

// The POST got no answer: refused connection, failed name lookup, TLS
// failure (including an untrusted certificate), time-out, malformed URL, an
// unreadable CA file.
class TransportError : public Error {
 public:
  using Error::Error;
};

struct PostAnswer {
  int status = 0;
  // The response body as text: UTF-8 (see response_text.h).
  std::string body;
};

// True for the statuses that count as delivered: 2xx.
inline bool IsSuccess(int status) { return status >= 200 && status < 300; }

class HttpClient {
 public:
  explicit HttpClient(PostOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const PostOptions& options() const { return options_; }

  // Sends the POST, with `extra_headers` ("Name: value") after the standard
  // ones, and returns whatever status the server answered. Throws
  // TransportError when there is no answer.
  PostAnswer Post(const std::string& url, std::string_view body,
                  const std::vector<std::string>& extra_headers = {}) const;

 private:
  struct Shared;
  const PostOptions options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace vlqz::webhooks

#endif  // VLQZ_WEBHOOKS_DELIVERY_HTTP_POST_H_
