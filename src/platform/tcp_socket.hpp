#pragma once
// Opens an IPv4 TCP socket that no child process inherits (adb runs while sockets are open).

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace tolven::platform {

boost::system::error_code open_tcp_v4_socket(boost::asio::ip::tcp::socket& socket);

}  // namespace tolven::platform
