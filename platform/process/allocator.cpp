#include "platform/process/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/process/cpu_count.h"

// jemalloc's control interface, when the program is linked with it (weak:
// null otherwise).
extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_size, void* new_value, std::size_t new_size)
    __attribute__((weak));

namespace vlqz::process {

void TuneAllocatorForServer() {
#if defined(__GLIBC__)
  // A fixed threshold also stops the library from raising it after large
  // frees, which is what lets big blocks settle in the heap.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlockBytes));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kMappedBlockBytes));
  const unsigned cores = UsableCores();
  mallopt(M_ARENA_MAX, static_cast<int>(2 * cores));
#endif
}

void ReleaseFreeMemory() {
  if (mallctl != nullptr) {
    // Every arena's unused pages back to the system ("arena.<all>.purge").
    mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    return;
  }
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace vlqz::process
