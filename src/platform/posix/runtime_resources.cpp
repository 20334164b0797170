#include "platform/runtime_resources.hpp"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tolven::platform {
namespace {

// Two arenas: each thread's own small cache takes most allocations, so the workers seldom meet here.
constexpr int kAllocatorArenas = 2;
// Blocks from this size on are mapped on their own and unmapped when freed. A fixed value also keeps
// the allocator from raising it (and its trim threshold) after the first large block is freed.
constexpr int kOwnMappingFrom = 256 * 1024;

}  // namespace

unsigned usable_cpu_count() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1;
}

void bound_allocator_memory() {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, kAllocatorArenas);
    ::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
#endif
}

}  // namespace tolven::platform
