/*
 * Turns the raw parts of an HTTP request into a path, a query and parsed fields. The constructor
 * does the parsing once, and the getters return what it stored. The body is parsed only when the
 * headers name a form type, and its raw text is kept either way.
 */
#include "platform/http/request.h"

namespace vlqz::http {

// Letter case counts here: "get" gives kOther. So does "ANY", as kAny is never parsed from text.
Method ParseMethod(std::string_view text) {
  if (text == "GET") return Method::kGet;
  if (text == "PUT") return Method::kPut;
  if (text == "POST") return Method::kPost;
  if (text == "DELETE") return Method::kDelete;
  if (text == "HEAD") return Method::kHead;
  if (text == "PATCH") return Method::kPatch;
  if (text == "OPTIONS") return Method::kOptions;
  return Method::kOther;
}

std::string_view MethodName(Method method) {
  switch (method) {
    case Method::kAny: return "ANY";
    case Method::kGet: return "GET";
    case Method::kPut: return "PUT";
    case Method::kPost: return "POST";
    case Method::kDelete: return "DELETE";
    case Method::kHead: return "HEAD";
    case Method::kPatch: return "PATCH";
    case Method::kOptions: return "OPTIONS";
    case Method::kOther: return "OTHER";
  }
  return "OTHER";
}

// method_ is declared before method_text_, so the text is parsed before it is moved away; swapping
// the two members would parse a moved-from string.
Request::Request(std::string method_text, std::string target, std::vector<std::pair<std::string, std::string>> headers,
                 std::string body)
    : method_(ParseMethod(method_text)),
      method_text_(std::move(method_text)),
      headers_(std::move(headers)),
      body_(std::move(body)) {
  std::size_t q = target.find('?');
  if (q == std::string::npos) {
    path_ = std::move(target);
  } else {
    path_ = target.substr(0, q);
    query_ = target.substr(q + 1);
    query_fields_ = NameValueList::ParseUrlEncoded(query_);
  }
  std::string content_type = GetFieldByName("Content-Type");
  // 33 is the length of the form type's name. Comparing just that prefix lets parameters such as
  // "; charset=utf-8" follow.
  if (content_type.size() >= 33 &&
      EqualsIgnoreCase(std::string_view(content_type).substr(0, 33), "application/x-www-form-urlencoded")) {
    content_fields_ = NameValueList::ParseUrlEncoded(body_);
  }
}

std::string Request::GetFieldByName(std::string_view name) const {
  for (const auto& [n, v] : headers_)
    if (EqualsIgnoreCase(n, name)) return v;
  return {};
}

// Appends: pairs already in `into` stay, and repeated names are kept.
void Request::ExtractQueryFields(NameValueList& into) const {
  for (const auto& [n, v] : query_fields_.pairs()) into.Add(n, v);
}

}  // namespace vlqz::http
