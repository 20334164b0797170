#pragma once
// Tells a blocking child-process run, from another thread, that the request it serves was abandoned
// (its client went away): the run then kills the child's process group and returns at once.

#include <atomic>
#include <cstdint>

namespace tolven::platform {

class AbortSignal {
public:
    AbortSignal();
    ~AbortSignal();
    AbortSignal(const AbortSignal&) = delete;
    AbortSignal& operator=(const AbortSignal&) = delete;

    // Thread-safe; only the first call has an effect.
    void trigger();
    bool triggered() const { return triggered_.load(); }

    // POSIX: a descriptor that turns readable once triggered (-1 if none could be made).
    // Windows: an event handle (as an integer) that is signalled once triggered.
    std::intptr_t wait_handle() const { return handle_; }

private:
    std::atomic<bool> triggered_{false};
    std::intptr_t handle_ = -1;
    std::intptr_t write_end_ = -1;
};

}  // namespace tolven::platform
