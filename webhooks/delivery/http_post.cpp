#include "webhooks/delivery/http_post.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

#include "webhooks/delivery/response_text.h"

namespace vlqz::webhooks {

namespace {

// libcurl's global state is set up once per process, before the first
// handle, from whichever thread posts first.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) throw TransportError(std::string("libcurl: ") + curl_easy_strerror(rc));
  });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

template <typename T>
void Set(CURL* handle, CURLoption option, T value) {
  CURLcode rc = curl_easy_setopt(handle, option, value);
  if (rc != CURLE_OK) throw TransportError(std::string("libcurl option: ") + curl_easy_strerror(rc));
}

}  // namespace

PostAnswer HttpPost(const std::string& url, std::string_view body, const PostOptions& options) {
  InitCurlOnce();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) throw TransportError("libcurl: cannot create a handle");
  CURL* h = handle.get();

  // "Expect:" keeps libcurl from waiting for a 100-continue on larger bodies.
  const std::string content_type_line = std::string("Content-Type: ") + kContentType;
  curl_slist* raw = nullptr;
  for (const char* line : {content_type_line.c_str(), "Expect:"}) {
    curl_slist* next = curl_slist_append(raw, line);
    if (!next) {
      curl_slist_free_all(raw);
      throw TransportError("libcurl: out of memory");
    }
    raw = next;
  }
  std::unique_ptr<curl_slist, ListDeleter> headers(raw);

  std::string received;
  char error_text[CURL_ERROR_SIZE] = {};

  Set(h, CURLOPT_URL, url.c_str());
  Set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  Set(h, CURLOPT_NOSIGNAL, 1L);
  Set(h, CURLOPT_FOLLOWLOCATION, 0L);
  Set(h, CURLOPT_POST, 1L);
  Set(h, CURLOPT_POSTFIELDS, body.data());
  Set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  Set(h, CURLOPT_HTTPHEADER, headers.get());
  Set(h, CURLOPT_USERAGENT, kUserAgent);
  Set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  Set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  Set(h, CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT));
  Set(h, CURLOPT_SSL_VERIFYPEER, options.verify_peer ? 1L : 0L);
  Set(h, CURLOPT_SSL_VERIFYHOST, options.verify_peer ? 2L : 0L);
  Set(h, CURLOPT_WRITEFUNCTION, &AppendBody);
  Set(h, CURLOPT_WRITEDATA, &received);
  Set(h, CURLOPT_ERRORBUFFER, error_text);

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string message = error_text[0] ? error_text : curl_easy_strerror(rc);
    throw TransportError(message);
  }

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  char* content_type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);

  PostAnswer answer;
  answer.status = static_cast<int>(status);
  answer.body = ResponseText(received, content_type ? content_type : "");
  return answer;
}

}  // namespace vlqz::webhooks
