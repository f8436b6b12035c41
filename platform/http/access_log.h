// The access line: one info entry per answered request, category "Access",
// label "Request", written by the server once the answer is ready:
//
//   <client address> <method> <path?query> <status> <body bytes>B <duration>ms
//
// e.g. "127.0.0.1 GET /api_v1/GetQBEresults?qbe_id=50 200 48B 3.127ms". The
// query's secret fields are masked ("apikey=***", log::MaskSecretQuery); the
// duration runs from the complete request to the complete answer (before
// sending); the entry's time and request id are those of any entry. The
// request id also goes back to the client in the X-Request-Id header.
#ifndef VLQZ_PLATFORM_HTTP_ACCESS_LOG_H_
#define VLQZ_PLATFORM_HTTP_ACCESS_LOG_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vlqz::http {

inline constexpr char kRequestIdHeader[] = "X-Request-Id";
inline constexpr char kAccessCategory[] = "Access";
inline constexpr char kAccessLabel[] = "Request";

struct AccessRecord {
  std::string_view client;  // empty: "-"
  std::string_view method;  // empty: "-" (a request that could not be read)
  std::string_view target;  // empty: "-"
  int status = 0;
  std::size_t bytes = 0;
  std::chrono::steady_clock::duration duration{};
};

// The entry's value for `record`.
std::string AccessLineValue(const AccessRecord& record);

// Writes the entry (on the calling thread, inside the request's scope).
void WriteAccessLine(const AccessRecord& record);

}  // namespace vlqz::http

#endif  // VLQZ_PLATFORM_HTTP_ACCESS_LOG_H_
