/*
 * Opens, closes and configures the UDP sockets used for a shared multicast port.
 */
#include "platform/multicast.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tolven::platform {

Result<boost::asio::detail::socket_type> open_udp_socket_no_inherit() {
    // Setting close-on-exec at creation leaves no gap in which another thread could spawn a child
    // that inherits the socket.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
    return fd;
}

void close_udp_socket(boost::asio::detail::socket_type socket) { ::close(socket); }

// Call this before bind, since the options are consulted there.
void set_shared_port_reuse(boost::asio::detail::socket_type socket) {
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#ifdef SO_REUSEPORT
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
#endif
}

}  // namespace tolven::platform
