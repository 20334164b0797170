/*
 * Pairs an atomic flag with a non-blocking pipe, so that a thread blocked in poll wakes when
 * another thread triggers the signal.
 */
#include "platform/abort_signal.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace tolven::platform {

AbortSignal::AbortSignal() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        handle_ = fds[0];
        write_end_ = fds[1];
    }
}

AbortSignal::~AbortSignal() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    if (write_end_ >= 0) ::close(static_cast<int>(write_end_));
}

void AbortSignal::trigger() {
    // The flag is set before the byte is written, so a woken waiter already sees triggered() as
    // true.
    if (triggered_.exchange(true)) return;
    if (write_end_ >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(static_cast<int>(write_end_), &byte, 1);
    }
}

}  // namespace tolven::platform
