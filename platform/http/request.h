// One HTTP request as the web module sees it.
#ifndef VLQZ_PLATFORM_HTTP_REQUEST_H_
#define VLQZ_PLATFORM_HTTP_REQUEST_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/name_value_list.h"

namespace vlqz::http {

enum class Method { kAny, kGet, kPut, kPost, kDelete, kHead, kPatch, kOptions, kOther };

Method ParseMethod(std::string_view text);
std::string_view MethodName(Method method);

class Request {
 public:
  Request() = default;
  Request(std::string method_text, std::string target, std::vector<std::pair<std::string, std::string>> headers,
          std::string body);

  Method MethodType() const { return method_; }
  const std::string& MethodText() const { return method_text_; }
  // The path without the query string, as sent (not percent-decoded).
  const std::string& PathInfo() const { return path_; }
  // The raw query string after '?', empty when none.
  const std::string& Query() const { return query_; }
  // Header value by name, ignoring case; empty when absent.
  std::string GetFieldByName(std::string_view name) const;
  // The raw header list, in the order received.
  const std::vector<std::pair<std::string, std::string>>& RawHeaders() const { return headers_; }
  const NameValueList& QueryFields() const { return query_fields_; }
  // Fields of a form-encoded body; empty for other content types.
  const NameValueList& ContentFields() const { return content_fields_; }
  void ExtractQueryFields(NameValueList& into) const;
  const std::string& Content() const { return body_; }
  // The peer's address, for the log.
  const std::string& RemoteAddr() const { return remote_addr_; }
  void SetRemoteAddr(std::string addr) { remote_addr_ = std::move(addr); }

 private:
  Method method_ = Method::kOther;
  std::string method_text_;
  std::string path_;
  std::string query_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
  NameValueList query_fields_;
  NameValueList content_fields_;
  std::string remote_addr_;
};

}  // namespace vlqz::http

#endif  // VLQZ_PLATFORM_HTTP_REQUEST_H_
