// Stack traces as text, for reports.
//
// Names and source lines come from libbacktrace through one process-wide
// state, loaded on first use and kept for the life of the process. That
// state is not safe for concurrent use, so every function here takes one
// lock; reports are rare and their rate is bounded by the reporter.
#ifndef VLQZ_PLATFORM_CRASH_SYMBOLIZE_H_
#define VLQZ_PLATFORM_CRASH_SYMBOLIZE_H_

#include <cstdint>
#include <string>

namespace vlqz::crash {

// The calling thread's stack, one " N# function at file:line" line per
// frame (the frames of this function and below it left out).
std::string CurrentStackText();

// "function at file:line" for one code address in this process, or empty
// when nothing is known about it.
std::string FrameText(std::uintptr_t address);

}  // namespace vlqz::crash

#endif  // VLQZ_PLATFORM_CRASH_SYMBOLIZE_H_
