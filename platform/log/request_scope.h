// The request an entry belongs to. While a RequestScope lives on a thread,
// every entry that thread writes carries the scope's request id (the text
// formats print it, logview filters by it), so all entries of one request can
// be found together with its access line.
//
//   log::RequestScope scope(log::NewRequestId());
//   ...                                  // entries carry the id
//
// Scopes nest: the inner one's id holds until it ends, then the outer one's
// again. Work a request hands to another thread opens a scope there with
// CurrentRequestId() taken before.
#ifndef VLQZ_PLATFORM_LOG_REQUEST_SCOPE_H_
#define VLQZ_PLATFORM_LOG_REQUEST_SCOPE_H_

#include <string>
#include <string_view>

namespace vlqz::log {

class RequestScope {
 public:
  explicit RequestScope(std::string request_id);
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

 private:
  std::string previous_;
};

// The id of the calling thread's innermost scope; empty outside any.
const std::string& CurrentRequestId();

// A new id: 16 lower-case hexadecimal digits, never the same twice in one
// process, and not guessable from the ids before it.
std::string NewRequestId();

}  // namespace vlqz::log

#endif  // VLQZ_PLATFORM_LOG_REQUEST_SCOPE_H_
