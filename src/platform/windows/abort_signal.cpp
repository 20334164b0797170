/*
 * Pairs a one-way flag with a Win32 event that other threads can wait on; a handle_ of -1 stands
 * for no event.
 */
#include "platform/abort_signal.hpp"

#include <windows.h>

namespace tolven::platform {

AbortSignal::AbortSignal() {
    // Manual reset keeps the event signalled, so a wait that begins after the trigger still ends
    // at once.
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset, not signalled
    if (event != nullptr) handle_ = reinterpret_cast<std::intptr_t>(event);
}

AbortSignal::~AbortSignal() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void AbortSignal::trigger() {
    if (triggered_.exchange(true)) return;
    if (handle_ != -1) ::SetEvent(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace tolven::platform
