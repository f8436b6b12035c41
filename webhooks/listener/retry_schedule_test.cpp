#include "webhooks/listener/retry_schedule.h"

#include <gtest/gtest.h>

namespace vlqz::webhooks {
namespace {

using namespace std::chrono_literals;
using Clock = RetrySchedule::Clock;

struct FakeTime {
  Clock::time_point now{};
  double random = 0.5;  // no jitter
  RetrySchedule Schedule(RetryOptions o) {
    return RetrySchedule(
        o, [this] { return now; }, [this] { return random; });
  }
};

TEST(RetryScheduleTest, DelaysDoubleFromOneSecondUpToTheCap) {
  FakeTime t;
  RetryOptions o;
  o.max_delay = 10s;
  RetrySchedule s = t.Schedule(o);
  std::vector<std::int64_t> delays;
  for (int i = 0; i < 6; ++i) delays.push_back(s.Failed("http://a").count());
  EXPECT_EQ(delays, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 10000, 10000}));
}

TEST(RetryScheduleTest, JitterStaysWithinTenPercent) {
  FakeTime t;
  struct Case {
    double random;
    std::int64_t first, second;
  };
  for (const Case& c : {Case{0.0, 900, 1800}, Case{0.5, 1000, 2000}, Case{0.999999, 1099, 2199}}) {
    t.random = c.random;
    RetrySchedule s = t.Schedule({});
    EXPECT_EQ(s.Failed("u").count(), c.first) << c.random;
    EXPECT_EQ(s.Failed("u").count(), c.second) << c.random;
  }
}

TEST(RetryScheduleTest, AUrlWaitsUntilItsRetryAndASuccessForgetsItsFailures) {
  FakeTime t;
  RetrySchedule s = t.Schedule({});
  EXPECT_FALSE(s.Waiting("a"));
  EXPECT_FALSE(s.NextRetry());
  s.Failed("a");
  s.Failed("a");  // next in 2 s
  EXPECT_TRUE(s.Waiting("a"));
  EXPECT_FALSE(s.Waiting("b"));
  EXPECT_FALSE(s.RetryDue());
  t.now += 1999ms;
  EXPECT_TRUE(s.Waiting("a"));
  t.now += 1ms;
  EXPECT_FALSE(s.Waiting("a"));
  EXPECT_TRUE(s.RetryDue());
  s.Succeeded("a");
  EXPECT_FALSE(s.RetryDue());
  EXPECT_EQ(s.Failed("a").count(), 1000);  // from the start again
}

TEST(RetryScheduleTest, ADueUrlThatWasNotTriedIsForgottenButOneStillWaitingIsKept) {
  FakeTime t;
  RetrySchedule s = t.Schedule({});
  s.Failed("due");
  s.Failed("tried");
  s.Failed("waiting");
  s.Failed("waiting");  // 2 s
  t.now += 1s;
  s.ForgetDueExcept({"tried"}, t.now);
  EXPECT_EQ(s.Failed("due").count(), 1000);      // forgotten: starts again
  EXPECT_EQ(s.Failed("tried").count(), 2000);    // kept
  EXPECT_EQ(s.Failed("waiting").count(), 4000);  // not due yet: kept
}

// A pass that began just before a URL's retry fell due saw it waiting and
// skipped its rows; by the pass's end the retry is due. Its failures must be
// kept, or the next attempt would wait only the first delay again.
TEST(RetryScheduleTest, ARetryThatFellDueDuringThePassIsKept) {
  FakeTime t;
  RetrySchedule s = t.Schedule({});
  s.Failed("u");
  s.Failed("u");
  s.Failed("u");  // 4 s
  t.now += 3999ms;
  const Clock::time_point pass_start = t.now;
  EXPECT_TRUE(s.Waiting("u"));
  t.now += 50ms;  // the pass ends after the retry fell due
  s.ForgetDueExcept({}, pass_start);
  EXPECT_EQ(s.Failed("u").count(), 8000);
}

TEST(RetryScheduleTest, TheLongestDelayIsNeverExceededAfterManyFailures) {
  FakeTime t;
  t.random = 0.999999;
  RetryOptions o;
  o.max_delay = 300s;
  RetrySchedule s = t.Schedule(o);
  for (int i = 0; i < 200; ++i) s.Failed("a");
  EXPECT_LE(s.Failed("a"), 330s);
  EXPECT_GE(s.Failed("a"), 270s);
}

TEST(RetryScheduleTest, ARowIsGivenUpOnlyAfterFailingForLongerThanAllowed) {
  struct Case {
    std::chrono::milliseconds give_up_after;
    std::chrono::milliseconds failing_for;
    bool given_up;
  };
  const Case cases[] = {{0ms, 100000s, false}, {10s, 9999ms, false}, {10s, 10s, true}, {10s, 11s, true}};
  for (const Case& c : cases) {
    FakeTime t;
    RetryOptions o;
    o.give_up_after = c.give_up_after;
    RetrySchedule s = t.Schedule(o);
    EXPECT_FALSE(s.RowFailedTooLong(7));  // the first failure starts the clock
    t.now += c.failing_for;
    EXPECT_EQ(s.RowFailedTooLong(7), c.given_up) << c.give_up_after.count() << " " << c.failing_for.count();
    EXPECT_FALSE(s.RowFailedTooLong(8));  // another row has its own clock
    s.RowDone(7);
    EXPECT_FALSE(s.RowFailedTooLong(7));  // done: starts again
  }
}

}  // namespace
}  // namespace vlqz::webhooks
