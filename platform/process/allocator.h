// The process's memory allocator, tuned for a long-running server.
//
// Requests sometimes hold large buffers for a moment (a 16 MiB body, a
// password check's 64 MiB). By default the C library serves a freed block of
// that size again from the heap, where it then stays when the burst is over;
// and every thread that allocates may get an arena of its own. Tuned, every
// block from kMappedBlockBytes up is mapped for itself and returned to the
// system when freed, and the arenas are capped, so that memory a burst took
// goes back when the burst ends. A program linked with jemalloc gets its
// pages back by ReleaseFreeMemory() too.
#ifndef VLQZ_PLATFORM_PROCESS_ALLOCATOR_H_
#define VLQZ_PLATFORM_PROCESS_ALLOCATOR_H_

#include <cstddef>

namespace vlqz::process {

inline constexpr std::size_t kMappedBlockBytes = 256 * 1024;

// Call once at start, before threads are started. Does nothing where the C
// library offers no such tuning.
void TuneAllocatorForServer();

// Returns free heap memory to the system now (after a burst).
void ReleaseFreeMemory();

}  // namespace vlqz::process

#endif  // VLQZ_PLATFORM_PROCESS_ALLOCATOR_H_
