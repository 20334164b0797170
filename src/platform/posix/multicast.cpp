/*
 * Thin layer over the socket calls for IPv4 UDP, with a receive that never waits and also reports
 * where a datagram was sent. The caller owns the descriptor and ends it with close_udp_socket.
 * Port reuse must be set before the bind, and enable_datagram_destination must run before
 * receive_datagram can fill in destination.
 */
#include "platform/multicast.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tolven::platform {

Result<boost::asio::detail::socket_type> open_udp_socket_no_inherit() {
    // Close-on-exec is set in the creating call, so a child started by another thread meanwhile
    // cannot inherit the socket.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
    return fd;
}

void close_udp_socket(boost::asio::detail::socket_type socket) { ::close(socket); }

void set_shared_port_reuse(boost::asio::detail::socket_type socket) {
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#ifdef SO_REUSEPORT
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
#endif
}

Status enable_datagram_destination(boost::asio::detail::socket_type socket) {
    const int on = 1;
    if (::setsockopt(socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
        return fail(std::string("IP_PKTINFO: ") + std::strerror(errno));
    return {};
}

Result<std::optional<ReceivedDatagram>> receive_datagram(boost::asio::detail::socket_type socket,
                                                         std::span<std::uint8_t> buffer) {
    sockaddr_in from{};
    iovec data{buffer.data(), buffer.size()};
    // Aligned for cmsghdr because the CMSG macros read headers in place.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(socket, &message, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // An empty queue is a success without a value; a zero-length datagram instead gives a
        // value whose size is 0.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<ReceivedDatagram>();
        return fail(std::string("recvmsg: ") + std::strerror(errno));
    }
    ReceivedDatagram got;
    got.size = static_cast<std::size_t>(n);
    // A 2000-byte datagram in a 1500-byte buffer gives size 1500 and sets this; the rest is lost.
    got.truncated = (message.msg_flags & MSG_TRUNC) != 0;
    if (from.sin_family == AF_INET) {
        got.source = ntohl(from.sin_addr.s_addr);
        got.source_port = ntohs(from.sin_port);
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        got.destination = ntohl(info.ipi_addr.s_addr);
    }
    return std::optional<ReceivedDatagram>(got);
}

}  // namespace tolven::platform
