/*
 * Keeps a failure count and a retry time per URL, and a first failure time per row. Failed sets
 * the retry time that Waiting, NextRetry and RetryDue compare with the clock; Succeeded and
 * ForgetDueExcept drop the entry, so the next failure starts at the first delay.
 */
#include "webhooks/listener/retry_schedule.h"

#include <algorithm>
#include <memory>
#include <random>

namespace vlqz::webhooks {

namespace {
constexpr double kJitter = 0.1;
}

RetrySchedule::RetrySchedule(RetryOptions options, NowFn now, Random random)
    : options_(options), now_(std::move(now)), random_(std::move(random)) {
  if (!now_) now_ = [] { return Clock::now(); };
  if (!random_) {
    // The shared engine lets copies of this function draw from one sequence.
    random_ = [engine = std::make_shared<std::mt19937>(std::random_device{}())] {
      return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
    };
  }
}

bool RetrySchedule::Waiting(const std::string& url) const {
  auto it = urls_.find(url);
  return it != urls_.end() && now_() < it->second.retry_at;
}

std::chrono::milliseconds RetrySchedule::Failed(const std::string& url) {
  UrlState& state = urls_[url];
  ++state.failures;
  // first_delay * 2^(failures-1), without overflowing on a long outage.
  std::chrono::milliseconds base = options_.first_delay;
  // With 1 s first and a 10 s cap, the fourth failure gives 8 s; the fifth reaches 16 s, ends the
  // loop and is cut to 10 s.
  for (int i = 1; i < state.failures && base < options_.max_delay; ++i) base *= 2;
  base = std::min(base, options_.max_delay);
  // A draw of 0 gives 0.9, and 0.5 gives 1.0. The cap was applied before, so a 300 s delay can
  // still grow to almost 330 s.
  const double factor = 1.0 - kJitter + 2.0 * kJitter * random_();
  const auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(base.count()) * factor));
  state.retry_at = now_() + delay;
  return delay;
}

void RetrySchedule::Succeeded(const std::string& url) { urls_.erase(url); }

std::optional<RetrySchedule::Clock::time_point> RetrySchedule::NextRetry() const {
  std::optional<Clock::time_point> next;
  for (const auto& [url, state] : urls_)
    if (!next || state.retry_at < *next) next = state.retry_at;
  return next;
}

bool RetrySchedule::RetryDue() const {
  const std::optional<Clock::time_point> next = NextRetry();
  return next && *next <= now_();
}

void RetrySchedule::ForgetDueExcept(const std::set<std::string>& attempted, Clock::time_point pass_start) {
  std::erase_if(urls_, [&](const auto& entry) {
    return entry.second.retry_at <= pass_start && !attempted.count(entry.first);
  });
}

bool RetrySchedule::RowFailedTooLong(std::int64_t row) {
  const Clock::time_point now = now_();
  // try_emplace leaves an existing entry alone, so later failures are measured from the first one.
  const Clock::time_point first = failing_rows_.try_emplace(row, now).first->second;
  return options_.give_up_after.count() > 0 && now - first >= options_.give_up_after;
}

void RetrySchedule::RowDone(std::int64_t row) { failing_rows_.erase(row); }

}  // namespace vlqz::webhooks
