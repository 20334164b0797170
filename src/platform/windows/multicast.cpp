/*
 * Opens and closes IPv4 UDP sockets and lets several of them share one port. The caller owns an
 * opened socket until it passes it to close_udp_socket, and sets port sharing before bind.
 */
#include "platform/multicast.hpp"

#include <winsock2.h>

#include <string>

namespace tolven::platform {

Result<boost::asio::detail::socket_type> open_udp_socket_no_inherit() {
    // Inheritance is ruled out at creation, so a child process started at the same moment cannot
    // receive the handle.
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return fail("WSASocket failed with code " + std::to_string(::WSAGetLastError()));
    return s;
}

void close_udp_socket(boost::asio::detail::socket_type socket) { ::closesocket(socket); }

void set_shared_port_reuse(boost::asio::detail::socket_type socket) {
    // Windows shares a port between sockets through SO_REUSEADDR alone.
    const BOOL on = TRUE;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace tolven::platform
