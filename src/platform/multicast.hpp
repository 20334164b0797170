#pragma once
// A UDP socket for a multicast port that other programs on the machine share (mDNS responders of the
// system listen on 5353 too): opened without inheritance by child processes, address reuse set (and
// port reuse where the system needs it for sharing).

#include <boost/asio/detail/socket_types.hpp>

#include "util/result.hpp"

namespace tolven::platform {

// An IPv4 UDP socket that child processes never inherit.
Result<boost::asio::detail::socket_type> open_udp_socket_no_inherit();

void close_udp_socket(boost::asio::detail::socket_type socket);

// The options that let several sockets bind the same multicast port.
void set_shared_port_reuse(boost::asio::detail::socket_type socket);

}  // namespace tolven::platform
