/*
 * Posts one JSON text to a list of URLs, or to a testing URL alone, and turns an answer other than
 * 2xx into a StatusError. Both routes log their parameters, build a message id, get signature
 * headers for the URL and go through CountedPost, so signing and metrics work the same way for
 * each. They part on a bad answer: Post tells the observer and writes two log entries before it
 * throws, while the testing route just throws. A poster's methods are const and work from its
 * options and client.
 */
#include "webhooks/delivery/web_hook_poster.h"

#include <chrono>

#include "platform/log/log.h"
#include "platform/metrics/metrics.h"

namespace vlqz::webhooks {

StatusError::StatusError(int status, std::string body)
    : Error("web hook answered with status " + std::to_string(status)), status_(status), body_(std::move(body)) {}

void WebHookPoster::Log(std::string_view label, std::string_view value) const {
  log::Send(options_.log_category, label, value);
}

void WebHookPoster::LogParams(std::string_view json, std::string_view api_key) const {
  Log("CallWebHook - params", json);
  Log("CallWebHook - webhook", api_key);
}

namespace {

// Posts once, counting the outcome for the metrics.
PostAnswer CountedPost(const HttpClient& client, const std::string& url, std::string_view json,
                       const std::vector<std::string>& headers) {
  // The catch only counts: the error goes on to the caller unchanged, and an exception of another
  // type passes through uncounted.
  try {
    PostAnswer answer = client.Post(url, json, headers);
    metrics::CountWebHookPost(IsSuccess(answer.status) ? "delivered" : "error_status");
    return answer;
  } catch (const TransportError&) {
    metrics::CountWebHookPost("no_answer");
    throw;
  }
}

std::int64_t UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::vector<std::string> WebHookPoster::SignatureHeadersFor(const std::string& url, const std::string& id,
                                                            std::string_view json) const {
  // No signing options and no key for this URL both give an empty list, so the post goes out
  // unsigned.
  const SigningKey* key = options_.signing ? options_.signing->For(url) : nullptr;
  if (!key) return {};
  // The time is read anew on each call, so a repeated post keeps its id but carries a fresh
  // timestamp.
  return SignatureHeaders(*key, id, UnixSeconds(), json);
}

std::string WebHookPoster::Post(const std::string& url, std::string_view json, std::int64_t row,
                                const PostObserver& observe) const {
  Log("CallWebHook - URL", url);
  // A steady clock keeps the duration right when the system time is adjusted during a post.
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&start] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  };
  PostAnswer answer;
  try {
    answer =
        CountedPost(*client_, url, json, SignatureHeadersFor(url, MessageId(options_.message_source, row, url), json));
  } catch (const TransportError& e) {
    if (observe) observe(PostResult{url, 0, e.what(), elapsed()});
    throw;
  }
  // The observer has to run before the body is moved into the exception or the return value below.
  if (observe) observe(PostResult{url, answer.status, answer.body, elapsed()});
  if (!IsSuccess(answer.status)) {
    log::Write(log::Level::kInfo, options_.log_category, "Unable to post data - error code ",
               std::to_string(answer.status));
    Log("Unable to post data - server narrative ", answer.body);
    throw StatusError(answer.status, std::move(answer.body));
  }
  Log("Server replied", answer.body);
  // A member of a local is not moved implicitly on return, so std::move saves a copy of the body.
  return std::move(answer.body);
}

std::string WebHookPoster::PostToAll(std::string_view json, std::string_view api_key,
                                     const std::vector<std::string>& urls, std::int64_t row,
                                     const PostObserver& observe) const {
  LogParams(json, api_key);
  // Stays as it is for an empty list; otherwise each post overwrites it, leaving the last reply.
  std::string result = kNothingToDo;
  for (const auto& url : urls) result = Post(url, json, row, observe);
  return result;
}

std::string WebHookPoster::PostToTestingUrl(std::string_view json, std::string_view api_key,
                                            const std::string& testing_url) const {
  LogParams(json, api_key);
  Log("CallWebHook - Testing - URL", testing_url);
  // A test delivery has no trigger row: its id is new for every test.
  const std::int64_t now_ns = std::chrono::system_clock::now().time_since_epoch().count();
  // The suffix keeps a test's id input apart from that of a trigger row of the same source.
  const std::string id = MessageId(options_.message_source + "\ntest", now_ns, testing_url);
  PostAnswer answer = CountedPost(*client_, testing_url, json, SignatureHeadersFor(testing_url, id, json));
  if (!IsSuccess(answer.status)) throw StatusError(answer.status, std::move(answer.body));
  Log("Server replied - Testing", answer.body);
  return std::move(answer.body);
}

}  // namespace vlqz::webhooks
