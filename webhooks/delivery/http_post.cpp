#include "webhooks/delivery/http_post.h"

#include <curl/curl.h>

#include <array>
#include <cstring>
#include <fstream>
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

// The request body, handed to libcurl piece by piece. Once a byte of it has
// been handed over it may be on its way to the receiver: from then on
// libcurl may not rewind it to send the request again on a new connection.
struct Upload {
  std::string_view body;
  std::size_t offset = 0;
  bool handed_over = false;
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, upload->body.size() - upload->offset);
  std::memcpy(buffer, upload->body.data() + upload->offset, n);
  upload->offset += n;
  upload->handed_over = true;
  return n;
}

int RewindBody(void* user, curl_off_t offset, int origin) {
  auto* upload = static_cast<Upload*>(user);
  if (upload->handed_over || offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_FAIL;
  upload->offset = 0;
  return CURL_SEEKFUNC_OK;
}

template <typename T>
void Set(CURL* handle, CURLoption option, T value) {
  CURLcode rc = curl_easy_setopt(handle, option, value);
  if (rc != CURLE_OK) throw TransportError(std::string("libcurl option: ") + curl_easy_strerror(rc));
}

}  // namespace

// The connection cache, TLS sessions and name lookups of one client, with
// one lock per kind of shared data as libcurl asks.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }

  Shared() {
    InitCurlOnce();
    share = curl_share_init();
    if (!share) throw TransportError("libcurl: cannot create a share handle");
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
      if (curl_share_setopt(share, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
        curl_share_cleanup(share);
        throw TransportError("libcurl: cannot share connections");
      }
    }
  }
  ~Shared() { curl_share_cleanup(share); }
};

HttpClient::HttpClient(PostOptions options) : options_(std::move(options)), shared_(std::make_unique<Shared>()) {}

HttpClient::~HttpClient() = default;

PostAnswer HttpClient::Post(const std::string& url, std::string_view body,
                            const std::vector<std::string>& extra_headers) const {
  // A CA file that cannot be read is an error of every post, never a silent
  // fall-back to the system's store or to no check at all.
  if (!options_.ca_file.empty() && !std::ifstream(options_.ca_file))
    throw TransportError("the CA file \"" + options_.ca_file + "\" (WebHooks/CAFile) cannot be read");

  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) throw TransportError("libcurl: cannot create a handle");
  CURL* h = handle.get();

  // "Expect:" keeps libcurl from waiting for a 100-continue on larger bodies.
  const std::string content_type_line = std::string("Content-Type: ") + kContentType;
  curl_slist* raw = nullptr;
  std::vector<const char*> lines{content_type_line.c_str(), "Expect:"};
  for (const std::string& line : extra_headers) lines.push_back(line.c_str());
  for (const char* line : lines) {
    curl_slist* next = curl_slist_append(raw, line);
    if (!next) {
      curl_slist_free_all(raw);
      throw TransportError("libcurl: out of memory");
    }
    raw = next;
  }
  std::unique_ptr<curl_slist, ListDeleter> headers(raw);

  std::string received;
  Upload upload{body};
  char error_text[CURL_ERROR_SIZE] = {};

  Set(h, CURLOPT_SHARE, shared_->share);
  Set(h, CURLOPT_URL, url.c_str());
  Set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  Set(h, CURLOPT_NOSIGNAL, 1L);
  Set(h, CURLOPT_FOLLOWLOCATION, 0L);
  Set(h, CURLOPT_POST, 1L);
  Set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  Set(h, CURLOPT_READFUNCTION, &ReadBody);
  Set(h, CURLOPT_READDATA, &upload);
  Set(h, CURLOPT_SEEKFUNCTION, &RewindBody);
  Set(h, CURLOPT_SEEKDATA, &upload);
  Set(h, CURLOPT_HTTPHEADER, headers.get());
  Set(h, CURLOPT_USERAGENT, kUserAgent);
  Set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  Set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  Set(h, CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT));
  Set(h, CURLOPT_SSL_VERIFYPEER, options_.verify_peer ? 1L : 0L);
  Set(h, CURLOPT_SSL_VERIFYHOST, options_.verify_peer ? 2L : 0L);
  if (!options_.ca_file.empty()) Set(h, CURLOPT_CAINFO, options_.ca_file.c_str());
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
