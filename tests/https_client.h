// Test helper: one HTTPS request to 127.0.0.1, certificate not verified.
#ifndef VLQZ_TESTS_HTTPS_CLIENT_H_
#define VLQZ_TESTS_HTTPS_CLIENT_H_

#include <map>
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

HttpsReply Https(unsigned short port, const std::string& method, const std::string& target,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "");

}  // namespace vlqz::testing

#endif  // VLQZ_TESTS_HTTPS_CLIENT_H_
