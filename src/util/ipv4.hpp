#pragma once
// The private IPv4 rule shared by the command line, discovery and the imports (10.0.0.0/8,
// 172.16.0.0/12 and 192.168.0.0/16), and the strict dotted-quad form of an address.

#include <boost/asio/ip/address_v4.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tolven::util {

// Four decimal octets 0..255 without leading zeros or sign, joined by "."; nothing otherwise.
inline std::optional<boost::asio::ip::address_v4> parse_dotted_ipv4(std::string_view text) {
    boost::asio::ip::address_v4::bytes_type bytes{};
    std::size_t index = 0;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        if (index == bytes.size() || part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0'))
            return std::nullopt;
        unsigned value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) return std::nullopt;
        bytes[index++] = static_cast<unsigned char>(value);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    if (index != bytes.size()) return std::nullopt;
    return boost::asio::ip::address_v4(bytes);
}

inline bool is_private_ipv4(const boost::asio::ip::address_v4& address) {
    const auto bytes = address.to_bytes();
    return bytes[0] == 10 || (bytes[0] == 172 && bytes[1] >= 16 && bytes[1] <= 31) ||
           (bytes[0] == 192 && bytes[1] == 168);
}

}  // namespace tolven::util
