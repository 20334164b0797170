/*
 * Adjusts sockets that are already open: one function keeps them from child processes, the other
 * claims their port exclusively.
 */
#include "platform/fd.hpp"

#include <windows.h>

namespace tolven::platform {

void set_close_on_exec(boost::asio::detail::socket_type socket) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace tolven::platform

#include <winsock2.h>

namespace tolven::platform {

void set_listener_reuse(boost::asio::detail::socket_type socket) {
    // Has to be set before bind to take effect.
    const BOOL on = TRUE;
    ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace tolven::platform
