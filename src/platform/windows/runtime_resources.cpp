#include "platform/runtime_resources.hpp"

#include <windows.h>

#include <bit>
#include <thread>

namespace tolven::platform {

unsigned usable_cpu_count() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) != 0 && process_mask != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process_mask)));
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1;
}

// The Windows heap has no per-thread arenas to bound.
void bound_allocator_memory() {}

}  // namespace tolven::platform
