// Test helper: HTTPS to 127.0.0.1, certificate not verified. Https() sends
// one request with "Connection: close" (unless the caller sets Connection)
// on a connection of its own; HttpsConnection keeps one connection for
// several requests, raw bytes (pipelining) and a check that the server
// closed it. Every wait is bounded.
#ifndef VLQZ_TESTS_HTTPS_CLIENT_H_
#define VLQZ_TESTS_HTTPS_CLIENT_H_

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vlqz::testing {

struct HttpsReply {
  bool connected = false;  // TCP connect and TLS handshake succeeded
  int status = 0;          // 0: no HTTP answer
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;
  std::string Header(const std::string& name) const;  // ignoring case; empty when absent
};

// `text` with every byte but ASCII letters and digits percent-encoded, for
// URL query values.
std::string PercentEncode(const std::string& text);

HttpsReply Https(unsigned short port, const std::string& method, const std::string& target,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "");

class HttpsConnection {
 public:
  // Connects and handshakes; connected() tells whether that worked.
  explicit HttpsConnection(unsigned short port, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ~HttpsConnection();
  HttpsConnection(const HttpsConnection&) = delete;
  HttpsConnection& operator=(const HttpsConnection&) = delete;

  bool connected() const;
  const std::string& error() const;

  // Sends a request (HTTP/1.1, or HTTP/1.0 with version 10) with "Host" and
  // `headers`, and reads its answer.
  HttpsReply Request(const std::string& method, const std::string& target,
                     const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "",
                     unsigned version = 11);
  // Raw bytes over the connection; false when the write failed.
  bool Send(const std::string& bytes);
  // The next answer; status 0 (and `error`) when none came.
  HttpsReply Read();
  // True when the server closes the connection within `wait` without sending
  // anything more. Use it last: a time-out also ends the connection.
  bool ClosedByServerWithin(std::chrono::milliseconds wait);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vlqz::testing

#endif  // VLQZ_TESTS_HTTPS_CLIENT_H_
