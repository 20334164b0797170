#pragma once
// What the runtime sizes itself by: the CPUs the process may run on, and the C allocator's bounds.

namespace tolven::platform {

// The number of CPUs the process may run on (its affinity mask, not the machine's count); at least 1.
unsigned usable_cpu_count();

// Caps the C allocator's per-thread arenas at a small number, so that memory freed after a large
// output goes back to the system instead of staying cached in an arena per thread. Called once at
// start-up, before any thread is started; does nothing where the allocator has no such setting.
void bound_allocator_arenas();

}  // namespace tolven::platform
