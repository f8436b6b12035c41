/*
 * Checks the throttle's limit, window and size bound, passing explicit times where the window
 * matters so that no test has to wait.
 */
#include "api/login_throttle.h"

#include <gtest/gtest.h>

namespace vlqz::api {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

TEST(LoginThrottleTest, RefusesAnAddressOrAUserAfterTheLimitUntilTheWindowPasses) {
  LoginThrottle throttle({3, 300s});
  const Clock::time_point t0 = Clock::now();
  // The failures fall at t0, t0 + 1 s and t0 + 2 s. Each Allows call comes before its failure, so
  // the third still sees only two.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(throttle.Allows("10.0.0.1", "demo", t0)) << i;
    throttle.RecordFailure("10.0.0.1", "demo", t0 + std::chrono::seconds(i));
  }
  struct Case {
    const char* address;
    const char* user;
    bool allowed;
  } cases[] = {
      {"10.0.0.1", "demo", false},
      {"10.0.0.1", "other", false},  // the address is over the limit
      {"10.0.0.2", "DEMO", false},   // so is the user, in any letter case
      {"10.0.0.2", "other", true},
  };
  for (const auto& c : cases) EXPECT_EQ(throttle.Allows(c.address, c.user, t0 + 10s), c.allowed) << c.address << c.user;
  // The first failure leaves the window after 300 s: one slot frees.
  EXPECT_FALSE(throttle.Allows("10.0.0.1", "demo", t0 + 299s));
  // The failure at t0 is now exactly 300 s old and drops out, leaving two of three; the next
  // failure fills the slot again.
  EXPECT_TRUE(throttle.Allows("10.0.0.1", "demo", t0 + 300s));
  throttle.RecordFailure("10.0.0.1", "demo", t0 + 300s);
  EXPECT_FALSE(throttle.Allows("10.0.0.1", "demo", t0 + 300s));
  // The kept failures are 599, 598 and 300 s old, so none counts.
  EXPECT_TRUE(throttle.Allows("10.0.0.1", "demo", t0 + 600s));
}

TEST(LoginThrottleTest, ZeroTurnsItOffAndEmptyNamesAreNotCounted) {
  LoginThrottle off({0, 300s});
  for (int i = 0; i < 100; ++i) off.RecordFailure("10.0.0.1", "demo");
  EXPECT_TRUE(off.Allows("10.0.0.1", "demo"));

  LoginThrottle throttle({2, 300s});
  // Two counted failures would reach the limit of 2 and make the check below fail.
  throttle.RecordFailure("", "");
  throttle.RecordFailure("", "");
  EXPECT_TRUE(throttle.Allows("", ""));
}

TEST(LoginThrottleTest, TracksABoundedNumberOfKeys) {
  LoginThrottle throttle({1, 300s});
  const Clock::time_point t0 = Clock::now();
  throttle.RecordFailure("first", "u-first", t0);
  // With "first" already tracked, the last of these keys finds the map full and pushes it out.
  for (std::size_t i = 0; i < LoginThrottle::kMaxTracked; ++i)
    throttle.RecordFailure("a" + std::to_string(i), "u" + std::to_string(i), t0 + 1s);
  // The oldest key made room; the newest are still refused.
  EXPECT_TRUE(throttle.Allows("first", "u-other", t0 + 2s));
  EXPECT_FALSE(throttle.Allows("a7", "u-other", t0 + 2s));
}

}  // namespace
}  // namespace vlqz::api
