// How many processor cores this process may run on: those of its CPU
// affinity (taskset, a container's cpuset), not every core of the machine,
// so thread pools sized by it match what the scheduler will give them.
#ifndef VLQZ_PLATFORM_PROCESS_CPU_COUNT_H_
#define VLQZ_PLATFORM_PROCESS_CPU_COUNT_H_

namespace vlqz::process {

// At least 1.
unsigned UsableCores();

}  // namespace vlqz::process

#endif  // VLQZ_PLATFORM_PROCESS_CPU_COUNT_H_
