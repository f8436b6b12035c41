// The response a web module fills in. Status 200 unless set; a body sent
// without a content type goes out as "text/html; charset=utf-8".
#ifndef VLQZ_PLATFORM_HTTP_RESPONSE_H_
#define VLQZ_PLATFORM_HTTP_RESPONSE_H_

#include <string>
#include <utility>
#include <vector>

namespace vlqz::http {

class Response {
 public:
  int StatusCode() const { return status_; }
  void SetStatusCode(int status) { status_ = status; }
  const std::string& Content() const { return content_; }
  void SetContent(std::string content) { content_ = std::move(content); }
  const std::string& ContentType() const { return content_type_; }
  void SetContentType(std::string type) { content_type_ = std::move(type); }
  // Adds a header; a later call with the same name replaces the value.
  void SetCustomHeader(const std::string& name, std::string value);
  const std::vector<std::pair<std::string, std::string>>& CustomHeaders() const { return headers_; }
  std::string CustomHeader(const std::string& name) const;

  static constexpr const char* kDefaultContentType = "text/html; charset=utf-8";

 private:
  int status_ = 200;
  std::string content_;
  std::string content_type_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace vlqz::http

#endif  // VLQZ_PLATFORM_HTTP_RESPONSE_H_
