// The web hook delivery of a trigger row: the JSON text posted to each URL
// registered for the stored query's API key, or to a testing URL alone, with
// the log entries of every step.
//
// A URL counts as delivered when it answers 2xx. Any other answer (3xx
// included, since redirects are not followed) abandons the delivery: the
// remaining URLs get nothing and StatusError reaches the caller, who leaves
// the trigger row unposted. A post without an answer raises TransportError.
//
// When a signing secret applies to a URL (PostOptions::signing), its post is
// signed (signature.h); the message id of a trigger row's post is the same
// on every attempt.
//
// Log labels (value):
//   "CallWebHook - params"            the JSON text
//   "CallWebHook - webhook"           the API key
//   "CallWebHook - URL"               each URL, before its post
//   "Server replied"                  the body of a 2xx answer
//   "Unable to post data - error code "       the status of another answer
//   "Unable to post data - server narrative " its body
//   "CallWebHook - Testing - URL"     the testing URL
//   "Server replied - Testing"        the testing URL's answer body
#ifndef VLQZ_WEBHOOKS_DELIVERY_WEB_HOOK_POSTER_H_
#define VLQZ_WEBHOOKS_DELIVERY_WEB_HOOK_POSTER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "webhooks/delivery/http_post.h"
#include "webhooks/delivery/post_options.h"

namespace vlqz::webhooks {

// What CallWebHook returns when no URL was posted.
inline constexpr char kNothingToDo[] = "nothing to do";

// The web hook answered with a status other than 2xx.
class StatusError : public Error {
 public:
  StatusError(int status, std::string body);
  int status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  int status_;
  std::string body_;
};

// What one post to one URL gave: the status (0 when there was no answer),
// the answer's body or the error text, and how long it took.
struct PostResult {
  std::string url;
  int status = 0;
  std::string answer;
  std::chrono::milliseconds duration{0};
};
// Told of every post of a delivery, failed or not, before a failure is raised.
using PostObserver = std::function<void(const PostResult&)>;

// Copies of a poster share its client: their posts share connections.
class WebHookPoster {
 public:
  explicit WebHookPoster(PostOptions options = {})
      : options_(options), client_(std::make_shared<HttpClient>(std::move(options))) {}

  const PostOptions& options() const { return options_; }

  // Posts `json` to every URL in order and returns the last answer's body,
  // or kNothingToDo for an empty list. Stops at the first failure and
  // raises it. `api_key`: the braced GUID text, for the log. `row`: the
  // trigger row's number, in the message id of signed posts.
  std::string PostToAll(std::string_view json, std::string_view api_key, const std::vector<std::string>& urls,
                        std::int64_t row = 0, const PostObserver& observe = {}) const;

  // Posts `json` to `testing_url` alone and returns the answer's body. A
  // non-2xx answer raises StatusError without the "Unable to post data"
  // entries.
  std::string PostToTestingUrl(std::string_view json, std::string_view api_key, const std::string& testing_url) const;

  // One URL of a delivery: logs "CallWebHook - URL", posts, and returns the
  // body of a 2xx answer ("Server replied"); any other answer is logged with
  // the two "Unable to post data" entries and raised as StatusError.
  std::string Post(const std::string& url, std::string_view json, std::int64_t row = 0,
                   const PostObserver& observe = {}) const;

 private:
  // The signature headers of a post of `json` to `url` with message id
  // `id`; none when no secret applies.
  std::vector<std::string> SignatureHeadersFor(const std::string& url, const std::string& id,
                                               std::string_view json) const;
  void LogParams(std::string_view json, std::string_view api_key) const;
  void Log(std::string_view label, std::string_view value) const;

  PostOptions options_;
  std::shared_ptr<HttpClient> client_;
};

}  // namespace vlqz::webhooks

#endif  // VLQZ_WEBHOOKS_DELIVERY_WEB_HOOK_POSTER_H_
