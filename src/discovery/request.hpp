#pragma once
// The checked form of a discovery request, which every stage receives (each its own copy).

#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace tolven::discovery {

struct ValidatedDiscoveryRequest {
    // One of REQUEST_SOURCES.
    std::string source;
    // Three decimal octets without leading zeros or sign, joined by "." (for example 192.168.1).
    std::string subnetPrefix;
    std::uint16_t from = 1;  // 1..254
    std::uint16_t to = 254;  // from..254

    bool operator==(const ValidatedDiscoveryRequest&) const = default;
};

inline constexpr const char* kPrefixMessage = "Subnet prefix must contain three IPv4 octets";
inline constexpr const char* kRangeMessage = "Discovery start must not exceed discovery end";
inline constexpr const char* kSourceMessage = "Unsupported discovery source";

// Checks prefix, then range, then source; the first failing check gives its message (the 400 reply's
// text). Takes the fields of the request body (`DiscoveryRequest`) in their order.
Result<ValidatedDiscoveryRequest> validate_discovery_request(std::string_view source, std::string_view subnet_prefix,
                                                             std::uint16_t from, std::uint16_t to);

// The first three octets in plain decimal equal the request's prefix text, and the last octet lies in
// from..to.
bool is_in_discovery_range(const boost::asio::ip::address_v4& address, const ValidatedDiscoveryRequest& request);

// The prefix, ".", and each last octet from `from` to `to` (none when from > to).
std::vector<std::string> list_probe_hosts(const std::string& subnet_prefix, std::uint16_t from, std::uint16_t to);

}  // namespace tolven::discovery
