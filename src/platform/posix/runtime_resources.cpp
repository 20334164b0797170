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

// Two arenas: the I/O workers rarely allocate at once, and each thread's own small cache takes the rest.
constexpr int kAllocatorArenas = 2;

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

void bound_allocator_arenas() {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, kAllocatorArenas);
#endif
}

}  // namespace tolven::platform
