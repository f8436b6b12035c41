// Contains password and API key guessing. Failed logins are counted per
// client address and per user name over a sliding window; once either count
// reaches the limit, logins from that address or for that user are refused
// without being checked, with the refusal a wrong password gets, until the
// oldest counted failure leaves the window. Successful logins are never
// counted or slowed.
//
// Memory is bounded: at most kMaxTracked addresses and as many user names are
// tracked; when full, the key whose last failure is oldest is dropped.
#ifndef VLQZ_API_LOGIN_THROTTLE_H_
#define VLQZ_API_LOGIN_THROTTLE_H_

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vlqz::api {

struct LoginThrottleOptions {
  int max_failures = 10;  // 0 turns the throttle off
  std::chrono::seconds window{300};
};

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxTracked = 20000;

  explicit LoginThrottle(LoginThrottleOptions options) : options_(options) {}

  // False while `address` or `user` has reached the limit within the window.
  bool Allows(std::string_view address, std::string_view user, Clock::time_point now = Clock::now());
  void RecordFailure(std::string_view address, std::string_view user, Clock::time_point now = Clock::now());

 private:
  // The times of the last failures of each key, oldest first.
  using Failures = std::unordered_map<std::string, std::vector<Clock::time_point>>;
  bool Reached(Failures& failures, std::string_view key, Clock::time_point now);
  void Add(Failures& failures, std::string_view key, Clock::time_point now);

  const LoginThrottleOptions options_;
  std::mutex mutex_;
  Failures by_address_;
  Failures by_user_;
};

}  // namespace vlqz::api

#endif  // VLQZ_API_LOGIN_THROTTLE_H_
