#pragma once
// The private IPv4 rule shared by the command line, discovery and the imports: 10.0.0.0/8,
// 172.16.0.0/12 and 192.168.0.0/16.

#include <boost/asio/ip/address_v4.hpp>

namespace tolven::util {

inline bool is_private_ipv4(const boost::asio::ip::address_v4& address) {
    const auto bytes = address.to_bytes();
    return bytes[0] == 10 || (bytes[0] == 172 && bytes[1] >= 16 && bytes[1] <= 31) ||
           (bytes[0] == 192 && bytes[1] == 168);
}

}  // namespace tolven::util
