/*
 * Keeps failure times in two maps, by address and by lower-cased user name, under one mutex.
 * Allows and RecordFailure take the lock; Reached and Add rely on it being held.
 */
#include "api/login_throttle.h"

#include <algorithm>

#include "base/text.h"

namespace vlqz::api {

bool LoginThrottle::Allows(std::string_view address, std::string_view user, Clock::time_point now) {
  if (options_.max_failures <= 0) return true;
  std::lock_guard lock(mutex_);
  return !Reached(by_address_, address, now) && !Reached(by_user_, Lower(user), now);
}

void LoginThrottle::RecordFailure(std::string_view address, std::string_view user, Clock::time_point now) {
  if (options_.max_failures <= 0) return;
  std::lock_guard lock(mutex_);
  Add(by_address_, address, now);
  Add(by_user_, Lower(user), now);
}

bool LoginThrottle::Reached(Failures& failures, std::string_view key, Clock::time_point now) {
  auto it = failures.find(std::string(key));
  if (it == failures.end()) return false;
  auto& times = it->second;
  // The list is oldest first, so erasing stops at the first time still inside the window. A
  // failure exactly one window old is already out.
  times.erase(times.begin(),
              std::find_if(times.begin(), times.end(), [&](Clock::time_point t) { return now - t < options_.window; }));
  if (times.empty()) {
    failures.erase(it);
    return false;
  }
  return static_cast<int>(times.size()) >= options_.max_failures;
}

void LoginThrottle::Add(Failures& failures, std::string_view key, Clock::time_point now) {
  // Otherwise requests without a name would share one count and block each other.
  if (key.empty()) return;
  if (failures.size() >= kMaxTracked && failures.find(std::string(key)) == failures.end()) {
    // back() needs a non-empty list: Reached drops emptied keys and Add pushes right after
    // inserting.
    auto oldest = std::min_element(failures.begin(), failures.end(),
                                   [](const auto& a, const auto& b) { return a.second.back() < b.second.back(); });
    failures.erase(oldest);
  }
  auto& times = failures[std::string(key)];
  times.push_back(now);
  // Only the last max_failures failures can matter.
  if (static_cast<int>(times.size()) > options_.max_failures) times.erase(times.begin());
}

}  // namespace vlqz::api
