#include "platform/tcp_socket.hpp"

#include <boost/asio/detail/socket_types.hpp>

namespace tolven::platform {

boost::system::error_code open_tcp_v4_socket(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    // Created close-on-exec in one step: a child started by another thread meanwhile never sees it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return {errno, boost::system::system_category()};
    socket.assign(boost::asio::ip::tcp::v4(), fd, ec);
    if (ec) ::close(fd);
    return ec;
}

}  // namespace tolven::platform
