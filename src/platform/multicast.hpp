#pragma once
// A UDP socket for a multicast port that other programs on the machine share (mDNS responders of the
// system listen on 5353 too): opened without inheritance by child processes, address reuse set (and
// port reuse where the system needs it for sharing).

#include <boost/asio/detail/socket_types.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "util/result.hpp"

namespace tolven::platform {

// An IPv4 UDP socket that child processes never inherit.
Result<boost::asio::detail::socket_type> open_udp_socket_no_inherit();

void close_udp_socket(boost::asio::detail::socket_type socket);

// The options that let several sockets bind the same multicast port.
void set_shared_port_reuse(boost::asio::detail::socket_type socket);

// One datagram taken from a socket, with the address it was sent to. Addresses in host byte order,
// first octet most significant.
struct ReceivedDatagram {
    std::size_t size = 0;  // bytes written to the buffer
    bool truncated = false;  // the datagram was longer than the buffer
    std::uint32_t source = 0;
    std::uint16_t source_port = 0;
    std::optional<std::uint32_t> destination;  // absent when the system did not tell it
};

// Has the system report the destination address of every datagram that receive_datagram takes.
Status enable_datagram_destination(boost::asio::detail::socket_type socket);

// Takes the next datagram queued on an IPv4 UDP socket without waiting for one: nothing when none is
// queued.
Result<std::optional<ReceivedDatagram>> receive_datagram(boost::asio::detail::socket_type socket,
                                                         std::span<std::uint8_t> buffer);

}  // namespace tolven::platform
