// When a listener tries a failed web hook URL again, and when it gives up on
// a trigger row.
//
// A URL that failed (error status, no answer) waits before its next post:
// the first delay, doubled after every further failure in a row, capped by
// the longest delay, each with a random jitter of +-10 % so that many
// listeners do not come back in step. A success forgets the URL's failures.
// A row that keeps failing longer than `give_up_after` (0: never) is to be
// set aside.
//
// The clock and the random source are passed in, so that tests step through
// time without sleeping. Not thread-safe: one listener's thread uses it.
#ifndef VLQZ_WEBHOOKS_LISTENER_RETRY_SCHEDULE_H_
#define VLQZ_WEBHOOKS_LISTENER_RETRY_SCHEDULE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace vlqz::webhooks {

inline constexpr int kDefaultMaxRetryDelaySeconds = 300;

struct RetryOptions {
  // Off: a failure ends the pass, and the next change or forced pass tries
  // again (no back-off).
  bool isolate_failures = true;
  std::chrono::milliseconds first_delay{1000};
  std::chrono::milliseconds max_delay{kDefaultMaxRetryDelaySeconds * 1000};
  std::chrono::milliseconds give_up_after{0};
};

class RetrySchedule {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFn = std::function<Clock::time_point()>;
  // Uniform in [0, 1).
  using Random = std::function<double()>;

  explicit RetrySchedule(RetryOptions options, NowFn now = {}, Random random = {});

  const RetryOptions& options() const { return options_; }
  Clock::time_point Now() const { return now_(); }

  // Whether `url` waits for its next retry now.
  bool Waiting(const std::string& url) const;
  // Notes a failure of `url` and returns the delay before its next post.
  std::chrono::milliseconds Failed(const std::string& url);
  void Succeeded(const std::string& url);
  // The earliest time a waiting URL may be tried again; nullopt when none waits.
  std::optional<Clock::time_point> NextRetry() const;
  // Whether some URL failed and may be tried again now.
  bool RetryDue() const;

  // Forgets the failures of the URLs whose retry was due at `pass_start`,
  // except `attempted` (the pass had no row for them: their next failure
  // starts afresh). A retry that fell due while the pass ran is kept: the
  // pass saw that URL still waiting and so never tried it.
  void ForgetDueExcept(const std::set<std::string>& attempted, Clock::time_point pass_start);

  // Notes that `row` failed (the first time starts its clock) and says
  // whether it has failed for longer than give_up_after.
  bool RowFailedTooLong(std::int64_t row);
  // The row was delivered or set aside.
  void RowDone(std::int64_t row);

 private:
  struct UrlState {
    int failures = 0;
    Clock::time_point retry_at;
  };
  RetryOptions options_;
  NowFn now_;
  Random random_;
  std::map<std::string, UrlState> urls_;
  std::map<std::int64_t, Clock::time_point> failing_rows_;
};

}  // namespace vlqz::webhooks

#endif  // VLQZ_WEBHOOKS_LISTENER_RETRY_SCHEDULE_H_
