#include "platform/process/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace vlqz::process {
namespace {

// A process kept to fewer cores than the machine has counts those; the
// affinity is restored afterwards.
TEST(CpuCountTest, CountsTheCoresOfTheAffinityNotOfTheMachine) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(UsableCores(), static_cast<unsigned>(CPU_COUNT(&all)));
  EXPECT_LE(UsableCores(), std::max(1u, std::thread::hardware_concurrency()));

  int first = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu)
    if (CPU_ISSET(cpu, &all)) first = cpu;
  ASSERT_GE(first, 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // The calling thread's affinity is what sched_getaffinity(0) reads.
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned kept = UsableCores();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(kept, 1u);
}

}  // namespace
}  // namespace vlqz::process
