#include "platform/tcp_socket.hpp"

namespace tolven::platform {

boost::system::error_code open_tcp_v4_socket(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    // No close-on-exec flag here: the child-process starter of the platform keeps handles from children.
    socket.open(boost::asio::ip::tcp::v4(), ec);
    return ec;
}

}  // namespace tolven::platform
