#pragma once
// What the runtime sizes itself by: the CPUs the process may run on, and the C allocator's bounds.

namespace tolven::platform {

// The number of CPUs the process may run on (its affinity mask, not the machine's count); at least 1.
unsigned usable_cpu_count();

// Bounds what the C allocator keeps after a large output is freed: a small number of arenas shared by
// all threads instead of one per thread, and large blocks always given back to the system at once.
// Called once at start-up, before any thread is started; does nothing where the allocator has no such
// settings.
void bound_allocator_memory();

}  // namespace tolven::platform
