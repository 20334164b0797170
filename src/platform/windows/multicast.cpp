#include "platform/multicast.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

#include <cstring>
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

namespace {

std::string socket_error(const char* what) {
    return std::string(what) + " failed with code " + std::to_string(::WSAGetLastError());
}

// WSARecvMsg is an extension of the provider, reached through the socket.
LPFN_WSARECVMSG load_recvmsg(SOCKET socket) {
    GUID id = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG function = nullptr;
    DWORD got = 0;
    if (::WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function, sizeof function, &got,
                   nullptr, nullptr) != 0)
        return nullptr;
    return function;
}

}  // namespace

Status enable_datagram_destination(boost::asio::detail::socket_type socket) {
    const DWORD on = 1;
    if (::setsockopt(socket, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return fail(socket_error("IP_PKTINFO"));
    // WSARecvMsg has no flag that keeps it from waiting: the socket itself must not block.
    u_long non_blocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) return fail(socket_error("FIONBIO"));
    if (!load_recvmsg(socket)) return fail(socket_error("WSARecvMsg"));
    return {};
}

Result<std::optional<ReceivedDatagram>> receive_datagram(boost::asio::detail::socket_type socket,
                                                         std::span<std::uint8_t> buffer) {
    static const LPFN_WSARECVMSG recvmsg = load_recvmsg(socket);
    if (!recvmsg) return fail("WSARecvMsg is not available");
    // A reset reports an earlier send that met no listener, not a datagram: skip it.
    for (int resets = 0; resets < 64; ++resets) {
        sockaddr_in from{};
        WSABUF data{static_cast<ULONG>(buffer.size()), reinterpret_cast<char*>(buffer.data())};
        alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
        WSAMSG message{};
        message.name = reinterpret_cast<LPSOCKADDR>(&from);
        message.namelen = sizeof from;
        message.lpBuffers = &data;
        message.dwBufferCount = 1;
        message.Control.len = sizeof control;
        message.Control.buf = control;
        DWORD n = 0;
        ReceivedDatagram got;
        if (recvmsg(socket, &message, &n, nullptr, nullptr) != 0) {
            const int error = ::WSAGetLastError();
            if (error == WSAEWOULDBLOCK) return std::optional<ReceivedDatagram>();
            if (error == WSAECONNRESET || error == WSAENETRESET) continue;
            if (error != WSAEMSGSIZE) return fail("WSARecvMsg failed with code " + std::to_string(error));
            got.truncated = true;
            n = static_cast<DWORD>(buffer.size());
        }
        got.size = n;
        got.truncated = got.truncated || (message.dwFlags & MSG_TRUNC) != 0;
        if (from.sin_family == AF_INET) {
            got.source = ntohl(from.sin_addr.s_addr);
            got.source_port = ntohs(from.sin_port);
        }
        for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c; c = WSA_CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
            IN_PKTINFO info;
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
            got.destination = ntohl(info.ipi_addr.s_addr);
        }
        return std::optional<ReceivedDatagram>(got);
    }
    return std::optional<ReceivedDatagram>();
}

}  // namespace tolven::platform
