/*
 * Sets two options on sockets that already exist, ignoring failures.
 */
#include "platform/fd.hpp"

#include <fcntl.h>

namespace tolven::platform {

void set_close_on_exec(boost::asio::detail::socket_type socket) {
    // The current flags are read first so that adding FD_CLOEXEC keeps the others; if reading
    // fails, nothing is set.
    const int flags = ::fcntl(socket, F_GETFD);
    if (flags >= 0) ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace tolven::platform

#include <sys/socket.h>

namespace tolven::platform {

void set_listener_reuse(boost::asio::detail::socket_type socket) {
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

}  // namespace tolven::platform
