/*
 * Finds the local network prefix by letting the system choose a route and reading back the address
 * it picked. lan_subnet_prefix does the socket work and passes the four octets to lan_prefix_of,
 * which rejects unusable addresses. Any socket error on the way gives none.
 */
#include "server/lan_prefix.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/fd.hpp"

namespace tolven::server {
namespace asio = boost::asio;

namespace {
// A documentation address (TEST-NET-1): connecting a UDP socket to it only makes the system pick a route.
constexpr const char* kProbeAddress = "192.0.2.1";
constexpr unsigned short kProbePort = 80;
}  // namespace

std::optional<std::string> lan_prefix_of(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    if (a == 169 && b == 254) return std::nullopt;
    if (a == 0 && b == 0 && c == 0 && d == 0) return std::nullopt;
    if (a == 127) return std::nullopt;
    // Octets are promoted to int, so 10, 0, 7, 42 becomes "10.0.7" in digits, not characters.
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

std::optional<std::string> lan_subnet_prefix() {
    asio::io_context io;
    asio::ip::udp::socket socket(io);
    boost::system::error_code ec;
    socket.open(asio::ip::udp::v4(), ec);
    if (ec) return std::nullopt;
    // Keeps the socket from being inherited by a child process.
    platform::set_close_on_exec(socket.native_handle());
    // Port 0 lets the system choose a free port.
    socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    if (ec) return std::nullopt;
    socket.connect(asio::ip::udp::endpoint(asio::ip::make_address_v4(kProbeAddress), kProbePort), ec);
    if (ec) return std::nullopt;
    const auto local = socket.local_endpoint(ec);
    if (ec || !local.address().is_v4()) return std::nullopt;
    const auto bytes = local.address().to_v4().to_bytes();
    return lan_prefix_of(bytes[0], bytes[1], bytes[2], bytes[3]);
}

}  // namespace tolven::server
